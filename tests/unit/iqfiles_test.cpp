// IQ file readers and writers. Fixtures are made at test time by numpy and sox.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "sampledata/flatiqfilereader.h"
#include "sampledata/flatiqfilewriter.h"
#include "sampledata/iqblockfilereader.h"
#include "sampledata/iqfiles.h"
#include "sampledata/stoppableopen.h"
#include "sampledata/waveiqfilereader.h"
#include "sampledata/waveiqwriter.h"
#include "testsupport.h"

namespace {

class IQFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        dir = tmp.path();
    }

    std::string path(const std::string& name) const { return tmp.path(name); }

    // Runs a numpy snippet with D bound to the fixture directory.
    void py(const std::string& code) {
        std::string file = path("fixture.py");
        std::ofstream(file) << "import numpy as np, struct, os\nD = '" << dir << "'\n" << code << "\n";
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + file + "'").c_str()), 0) << code;
    }
    void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

    std::vector<uint8_t> bytes(const std::string& name) {
        const std::string b = tmp.read(name);
        return std::vector<uint8_t>(b.begin(), b.end());
    }

    static CpxBlock* block(const std::vector<TYPECPX>& v, uint64_t rate = 48000) {
        CpxBlock* b = new_cpx_block(static_cast<uint32_t>(v.size()), 1);
        if (!v.empty()) memcpy(b->samples, v.data(), v.size() * sizeof(TYPECPX));
        b->length = static_cast<uint32_t>(v.size());
        b->sampleRate = rate;
        return b;
    }

    TempDir tmp;
    std::string dir;
};

// ---- opening paths that may be FIFOs -------------------------------------------

// Waits up to 10 s for a condition; false when it never came.
template <class F>
bool eventually(F cond) {
    return waitUntil(cond, 10000);
}

TEST_F(IQFiles, FifoOpensWaitForTheOtherEndUntilStopped) {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(mkfifo(path("f").c_str(), 0600), 0);
    struct Case {
        const char* what;
        int flags;      // of the open under test
        int otherEnd;   // flags of the peer that comes later
    };
    const Case cases[] = {
        {"writer", O_WRONLY | O_CREAT | O_TRUNC, O_RDONLY | O_NONBLOCK},
        {"reader", O_RDONLY, O_WRONLY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Nobody at the other end: the wait ends at the stop, whichever comes
        // first of the test's stop and a 10 s deadline.
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        int64_t deadline = steadyMs() + 10000;
        auto test = [&] {
            calls++;
            return stop.load() || steadyMs() > deadline;
        };
        std::atomic<int> fd{-2};
        std::atomic<int> err{0};
        std::thread t([&] {
            int r = stoppable_open(path("f").c_str(), c.flags, 0666, test);
            err = errno;
            fd = r;
        });
        EXPECT_TRUE(eventually([&] { return calls.load() >= 3; })) << "the wait never looked at the stop";
        EXPECT_EQ(fd.load(), -2) << "opened without the other end";
        stop = true;
        t.join();
        EXPECT_LT(steadyMs(), deadline) << "the stop did not end the wait";
        EXPECT_EQ(fd.load(), -1);
        EXPECT_EQ(err.load(), ECANCELED);

        // The other end comes: the open answers a blocking descriptor.
        stop = false;
        deadline = steadyMs() + 10000;
        fd = -2;
        std::thread u([&] { fd = stoppable_open(path("f").c_str(), c.flags, 0666, test); });
        EXPECT_TRUE(eventually([&] { return calls.load() >= 3; }));
        int peer = -1;
        if (c.otherEnd == O_WRONLY) {
            // A writer opening without waiting needs a reader: ours is there.
            ASSERT_TRUE(eventually([&] { return (peer = open(path("f").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
        } else {
            peer = open(path("f").c_str(), c.otherEnd);
        }
        ASSERT_GE(peer, 0);
        if (c.otherEnd == O_WRONLY) ASSERT_EQ(write(peer, "x", 1), 1);
        u.join();
        EXPECT_LT(steadyMs(), deadline) << "the open did not see the other end";
        ASSERT_GE(fd.load(), 0);
        EXPECT_EQ(fcntl(fd.load(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(fd.load(), F_GETFD) & FD_CLOEXEC, 0);
        close(fd.load());
        close(peer);
    }
}

TEST_F(IQFiles, OpensThatCannotSucceedAreRefusedAtOnce) {
    // A socket file answers ENXIO to open, like a FIFO without reader, but no
    // reader ever comes.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path("sock").c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    struct Case {
        const char* name;
        int flags;
        int err;
    };
    const Case cases[] = {
        {"sock", O_WRONLY | O_CREAT, ENXIO},
        {"sock", O_RDONLY, ENXIO},
        {"missing", O_RDONLY, ENOENT},
        {"no/dir", O_WRONLY | O_CREAT, ENOENT},
    };
    int calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(stoppable_open(path(c.name).c_str(), c.flags, 0666, [&] { return ++calls > 1000; }), -1);
        EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(calls, 0) << "a path that cannot open was waited for";
    close(s);
}

// ---- raw readers ----------------------------------------------------------------

TEST_F(IQFiles, FlatReaderCountsWholeSamplesOnly) {
    py("np.zeros(5, np.float32).tofile(D + '/a.cf32')\n"   // 20 bytes
       "np.zeros(5, np.int16).tofile(D + '/a.cs16')\n"     // 10 bytes
       "np.zeros(3, np.int16).tofile(D + '/b.cs16')");     // 6 bytes
    EXPECT_EQ(FlatIQFileReader(path("a.cf32").c_str(), 0).getSampleCount(), 2);
    EXPECT_EQ(FlatIQFileReader(path("a.cs16").c_str(), 1).getSampleCount(), 2);
    EXPECT_EQ(FlatIQFileReader(path("b.cs16").c_str(), 1).getSampleCount(), 1);
    FlatIQFileReader missing(path("none.cf32").c_str(), 0);
    EXPECT_EQ(missing.getSampleCount(), 0);
    EXPECT_EQ(missing.readBlock(100), nullptr);
    EXPECT_EQ(missing.readAll(0), nullptr);
    EXPECT_FALSE(missing.rewind());
}

TEST_F(IQFiles, FlatReaderBlocksPositionsAndRewind) {
    py("x = np.arange(2500, dtype=np.float32)\n"
       "np.stack([x, -x], axis=1).astype(np.float32).tofile(D + '/ramp.cf32')");
    FlatIQFileReader r(path("ramp.cf32").c_str(), 0);
    ASSERT_EQ(r.getSampleCount(), 2500);
    const uint32_t sizes[] = {1000, 1000, 500};
    for (int i = 0; i < 3; i++) {
        CpxBlock* b = r.readBlock(1000);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->length, sizes[i]);
        EXPECT_EQ(b->timestamp, 1000 * i);
        EXPECT_EQ(b->sampleRate, 0u);
        EXPECT_EQ(b->cpx()[0].re, 1000.0f * i);
        EXPECT_EQ(b->cpx()[b->length - 1].im, -(1000.0f * i + b->length - 1));
        free_cpx_block(b);
    }
    EXPECT_EQ(r.readBlock(1000), nullptr);
    ASSERT_TRUE(r.rewind());
    CpxBlock* again = r.readBlock(1000);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->timestamp, 0);
    EXPECT_EQ(again->cpx()[1].re, 1.0f);
    free_cpx_block(again);
}

TEST_F(IQFiles, FlatReaderCS16ScalesDifferWholeAndByBlock) {
    py("np.array([32767, -32767], np.int16).tofile(D + '/p.cs16')");
    FlatIQFileReader a(path("p.cs16").c_str(), 1);
    TYPECPX* all = a.readAll(1);
    ASSERT_NE(all, nullptr);
    EXPECT_FLOAT_EQ(all[0].re, 1.0f);
    EXPECT_FLOAT_EQ(all[0].im, -1.0f);
    free_sample_buffer(all);
    FlatIQFileReader b(path("p.cs16").c_str(), 1);
    CpxBlock* blk = b.readBlock(10);
    ASSERT_NE(blk, nullptr);
    EXPECT_NEAR(blk->cpx()[0].re, 16.007, 1e-3);
    EXPECT_NEAR(blk->cpx()[0].im, -16.007, 1e-3);
    free_cpx_block(blk);
}

TEST_F(IQFiles, FlatReaderEndsWhenTheFileShrinks) {
    py("np.ones(200000, np.float32).tofile(D + '/s.cf32')");
    FlatIQFileReader r(path("s.cf32").c_str(), 0);
    ASSERT_EQ(r.getSampleCount(), 100000);
    ASSERT_EQ(truncate(path("s.cf32").c_str(), 0), 0);
    // Reads yield nothing (beyond what stdio had buffered): the file has
    // ended, with no stream of empty blocks.
    int calls = 0;
    while (CpxBlock* b = r.readBlock(100)) {
        EXPECT_GT(b->length, 0u);
        free_cpx_block(b);
        ASSERT_LT(++calls, 100);
    }
    EXPECT_EQ(r.readBlock(100), nullptr);
}

TEST_F(IQFiles, FlatReaderReadsLargeFilesWholeAndUpToAShrinkage) {
    // Sizes above what is read in several ranges at once, and not multiples
    // of anything the reader rounds to.
    py("rng = np.random.default_rng(7)\n"
       "x = np.arange(2600003, dtype=np.float32)\n"
       "np.stack([x, -x], axis=1).astype(np.float32).tofile(D + '/big.cf32')\n"
       "rng.integers(-32768, 32768, size=2 * 4500001, dtype=np.int16).tofile(D + '/big.cs16')");
    {
        FlatIQFileReader r(path("big.cf32").c_str(), 0);
        ASSERT_EQ(r.getSampleCount(), 2600003);
        TYPECPX* all = r.readAll(0);
        ASSERT_NE(all, nullptr);
        size_t wrong = 0;
        for (size_t i = 0; i < 2600003; i++)
            if (all[i].re != static_cast<float>(i) || all[i].im != -static_cast<float>(i)) wrong++;
        EXPECT_EQ(wrong, 0u);
        free_sample_buffer(all);
    }
    {
        const std::string raw = tmp.read("big.cs16");
        ASSERT_EQ(raw.size(), 4u * 4500001);
        FlatIQFileReader r(path("big.cs16").c_str(), 1);
        TYPECPX* all = r.readAll(1);
        ASSERT_NE(all, nullptr);
        ASSERT_EQ(r.getSampleCount(), 4500001);
        const int16_t* in = reinterpret_cast<const int16_t*>(raw.data());
        const float* out = reinterpret_cast<const float*>(all);
        size_t wrong = 0;
        for (size_t i = 0; i < 2u * 4500001; i++)
            if (std::fabs(out[i] - in[i] / 32767.0) > 1.2e-7) wrong++;
        EXPECT_EQ(wrong, 0u);
        free_sample_buffer(all);
    }
    {
        // The file shrinks between measuring and reading: the samples from
        // the start up to the new end, nothing after a gap.
        FlatIQFileReader r(path("big.cf32").c_str(), 0);
        ASSERT_EQ(r.getSampleCount(), 2600003);
        const size_t kept = 900001;
        ASSERT_EQ(truncate(path("big.cf32").c_str(), static_cast<off_t>(kept * 8 + 5)), 0);
        TYPECPX* all = r.readAll(0);
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(r.getSampleCount(), static_cast<int64_t>(kept));
        EXPECT_EQ(all[kept - 1].re, static_cast<float>(kept - 1));
        EXPECT_EQ(all[0].im, 0.0f);
        EXPECT_EQ(all[kept / 2].im, -static_cast<float>(kept / 2));
        free_sample_buffer(all);
    }
}

// ---- WAV reader --------------------------------------------------------------------

TEST_F(IQFiles, WaveReaderStereoBlocksCarryTheRate) {
    sh("sox -n -r 48000 -c 2 -b 16 '" + path("s.wav") + "' synth 1 sine 1000 2>/dev/null");
    WaveIQFileReader r(path("s.wav").c_str());
    ASSERT_EQ(r.getSampleCount(), 48000);
    EXPECT_EQ(r.getSampleRate(), 48000.0f);
    int64_t total = 0;
    while (CpxBlock* b = r.readBlock(10000)) {
        EXPECT_EQ(b->sampleRate, 48000u);
        EXPECT_EQ(b->timestamp, total);
        total += b->length;
        free_cpx_block(b);
    }
    EXPECT_EQ(total, 48000);
    ASSERT_TRUE(r.rewind());
    TYPECPX* all = r.readAll();
    ASSERT_NE(all, nullptr);
    free_sample_buffer(all);
}

TEST_F(IQFiles, WaveReaderRefusesMonoAndBogusFiles) {
    sh("sox -n -r 8000 -c 1 -b 16 '" + path("m.wav") + "' synth 0.1 sine 500 2>/dev/null");
    testing::internal::CaptureStderr();
    WaveIQFileReader mono(path("m.wav").c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "WaveIQFileReader::WaveIQFileReader(char*)() Cannot import file : " + path("m.wav") +
                       ", only one channel declared (mono).\n");
    EXPECT_EQ(mono.getSampleCount(), 0);
    EXPECT_EQ(mono.readBlock(10), nullptr);
    EXPECT_EQ(mono.readAll(), nullptr);

    py("open(D + '/empty.wav', 'wb').close()");
    WaveIQFileReader empty(path("empty.wav").c_str());
    EXPECT_EQ(empty.getSampleCount(), 0);
    EXPECT_EQ(empty.readBlock(10), nullptr);
}

TEST_F(IQFiles, WaveReaderHeaderClaimingTooManyFramesIsBoundedByTheFile) {
    sh("sox -n -r 8000 -c 2 -b 16 '" + path("h.wav") + "' synth 0.01 sine 500 2>/dev/null");
    // The data chunk claims 2 GB.
    py("b = bytearray(open(D + '/h.wav', 'rb').read())\n"
       "i = b.find(b'data')\n"
       "b[i+4:i+8] = struct.pack('<I', 0x7ffffff0)\n"
       "open(D + '/h.wav', 'wb').write(b)");
    struct stat st;
    ASSERT_EQ(stat(path("h.wav").c_str(), &st), 0);
    WaveIQFileReader r(path("h.wav").c_str());
    EXPECT_LE(r.getSampleCount(), st.st_size);
    TYPECPX* all = r.readAll();
    if (all) {
        EXPECT_EQ(r.getSampleCount(), 80);
        free_sample_buffer(all);
    }
}

// ---- headered block file ---------------------------------------------------------

// numpy helper: chunk(kind, base, offset, rate, dtype, count) -> header bytes.
const char* kChunk =
    "def chunk(kind, base, off, rate, dtype, count):\n"
    "    return struct.pack('<IdffII4I6sI', kind, base, off, rate, 0, dtype, 0, 0, 0, 0, b'\\0' * 6, count)\n"
    "assert len(chunk(0, 0, 0, 0, 0, 0)) == 54\n"
    "def samples(n, start=0):\n"
    "    x = np.arange(start, start + n, dtype=np.float32)\n"
    "    return np.stack([x, x + 0.5], axis=1).astype('<f4').tobytes()\n";

TEST_F(IQFiles, BlockFileMetadataThenSampleChunks) {
    py(std::string(kChunk) +
       "open(D + '/a.iq', 'wb').write(chunk(1, 0, 0, 0, 0, 10) + b'0123456789' +\n"
       "    chunk(0, 100e6, 250.5, 2.4e6, 2, 3) + samples(3) + chunk(0, 5, 5, 5, 2, 2) + samples(2, 3))");
    IQBlockFileReader r;
    r.open(path("a.iq").c_str());
    EXPECT_EQ(r.getTotalSamples(), 3);
    ASSERT_NE(r.getMetadata(), nullptr);
    EXPECT_STREQ(r.getMetadata(), "0123456789");
    EXPECT_EQ(r.readRest(), 5);
    EXPECT_EQ(r.getCenterFrequency(), 100000250);
    EXPECT_EQ(r.getSampleRate(), 2400000u);
    TYPECPX* all = r.concatenate();
    ASSERT_NE(all, nullptr);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(all[i].re, static_cast<float>(i));
        EXPECT_EQ(all[i].im, i + 0.5f);
    }
    free_sample_buffer(all);
}

TEST_F(IQFiles, BlockFileHostileCountsNeverAllocateBeyondTheFile) {
    py(std::string(kChunk) +
       // a sample chunk claiming 4 billion samples with 4 present
       "open(D + '/big.iq', 'wb').write(chunk(0, 1e6, 0, 1e6, 2, 0xffffffff) + samples(4))\n"
       // metadata claiming 4 GB
       "open(D + '/meta.iq', 'wb').write(chunk(1, 0, 0, 0, 0, 0xffffffff) + b'abc')\n"
       // a good chunk, then one cut short: 5 of 8 samples, then junk bytes
       "open(D + '/cut.iq', 'wb').write(chunk(0, 0, 0, 1e3, 2, 2) + samples(2) + chunk(0, 0, 0, 0, 2, 8) +\n"
       "    samples(5, 2) + b'xyz')\n"
       // a header cut in the middle, an empty file, nonsense header values
       "open(D + '/hdr.iq', 'wb').write(chunk(0, 0, 0, 0, 2, 1)[:30])\n"
       "open(D + '/empty.iq', 'wb').close()\n"
       "open(D + '/nan.iq', 'wb').write(chunk(0, float('nan'), float('inf'), -5.0, 2, 1) + samples(1))\n"
       // another data type: its body cannot be skipped, reading ends there
       "open(D + '/type.iq', 'wb').write(chunk(0, 0, 0, 0, 2, 1) + samples(1) + chunk(0, 0, 0, 0, 7, 0xffffffff))");
    struct Case {
        const char* file;
        int64_t first, total;
    } cases[] = {{"big.iq", 4, 4}, {"meta.iq", 0, 0}, {"cut.iq", 2, 7}, {"hdr.iq", 0, 0},
                 {"empty.iq", 0, 0}, {"nan.iq", 1, 1}, {"type.iq", 1, 1}, {"missing.iq", 0, 0}};
    for (const Case& c : cases) {
        IQBlockFileReader r;
        r.open(path(c.file).c_str());
        EXPECT_EQ(r.getTotalSamples(), c.first) << c.file;
        EXPECT_EQ(r.readRest(), c.total) << c.file;
        TYPECPX* all = r.concatenate();
        EXPECT_EQ(all != nullptr, c.total > 0) << c.file;
        if (all && std::string(c.file) == "cut.iq") EXPECT_EQ(all[6].re, 6.0f);
        free_sample_buffer(all);
        if (std::string(c.file) == "nan.iq") {
            EXPECT_EQ(r.getCenterFrequency(), 0);
            EXPECT_EQ(r.getSampleRate(), 0u);
        }
    }
}

// A record read where the file stands: the words and values come back in file
// order, the position moves by exactly 28 bytes, and a short or closed file
// gives false and leaves the caller's record alone.
TEST_F(IQFiles, BlockFileRecordAtTheCurrentPosition) {
    py(std::string(kChunk) +
       "rec = struct.pack('<3Idd', 7, 0xffffffff, 3, 145.8e6, -2.5)\n"
       "assert len(rec) == 28\n"
       "open(D + '/rec.iq', 'wb').write(chunk(0, 1e6, 0, 1e6, 2, 2) + samples(2) + rec +\n"
       "    chunk(0, 0, 0, 0, 2, 3) + samples(3, 2))\n"
       "open(D + '/short.iq', 'wb').write(chunk(0, 1e6, 0, 1e6, 2, 1) + samples(1) + rec[:27])");
    {
        IQBlockFileReader r;
        r.open(path("rec.iq").c_str());
        ASSERT_EQ(r.getTotalSamples(), 2);
        IQBlockRecord rec{};
        ASSERT_TRUE(r.readRecord(&rec));
        EXPECT_EQ(rec.words[0], 7u);
        EXPECT_EQ(rec.words[1], 0xffffffffu);
        EXPECT_EQ(rec.words[2], 3u);
        EXPECT_EQ(rec.values[0], 145.8e6);
        EXPECT_EQ(rec.values[1], -2.5);
        // The next chunk starts right after the record.
        EXPECT_EQ(r.readRest(), 5);
        TYPECPX* all = r.concatenate();
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(all[4].re, 4.0f);
        free_sample_buffer(all);
        // The file is closed once everything is read.
        IQBlockRecord untouched{{1, 2, 3}, {4.0, 5.0}};
        EXPECT_FALSE(r.readRecord(&untouched));
        EXPECT_EQ(untouched.words[0], 1u);
    }
    {
        IQBlockFileReader r;
        r.open(path("short.iq").c_str());
        ASSERT_EQ(r.getTotalSamples(), 1);
        IQBlockRecord rec{{1, 2, 3}, {4.0, 5.0}};
        EXPECT_FALSE(r.readRecord(&rec));
        EXPECT_EQ(rec.words[2], 3u);
        EXPECT_EQ(rec.values[1], 5.0);
    }
    {
        IQBlockFileReader r;
        r.open(path("missing.iq").c_str());
        IQBlockRecord rec{};
        EXPECT_FALSE(r.readRecord(&rec));
    }
}

// ---- raw writer ---------------------------------------------------------------------

TEST_F(IQFiles, FlatWriterConversionsSaturate) {
    const float nan = std::nanf("");
    std::vector<TYPECPX> v = {{0.5f, -0.5f}, {1.0f, 0.0f}, {2.0f, -3.0f}, {nan, -1.0f}};
    struct Case {
        int format;
        const char* name;
        std::vector<int> expect;
    } cases[] = {
        {FlatIQFileWriter::CS16, "a.cs16", {16384, -16384, 32767, 0, 32767, -32768, 0, -32767}},
        {FlatIQFileWriter::CS8, "a.cs8", {64, -64, 127, 0, 127, -128, 0, -127}},
    };
    for (const Case& c : cases) {
        FlatIQFileWriter w(path(c.name).c_str(), c.format, true);
        EXPECT_TRUE(w.append(block(v), 0));
        EXPECT_TRUE(w.close());
        std::vector<uint8_t> b = bytes(c.name);
        size_t width = c.format == FlatIQFileWriter::CS16 ? 2 : 1;
        ASSERT_EQ(b.size(), c.expect.size() * width) << c.name;
        for (size_t i = 0; i < c.expect.size(); i++) {
            int got = width == 2 ? static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8)) : static_cast<int8_t>(b[i]);
            EXPECT_EQ(got, c.expect[i]) << c.name << " value " << i;
        }
    }
}

TEST_F(IQFiles, FlatWriterSixteenBitBlocks) {
    CpxBlock* b = new_cpx_block(2, 1);
    free_sample_buffer(b->samples);
    b->samples = alloc_sample_buffer(8);
    b->floatdata = 0;
    b->length = 2;
    int16_t raw[4] = {32767, -32767, 512, -300};
    memcpy(b->samples, raw, 8);
    CpxBlock* c = copy_cpx_block(b);
    FlatIQFileWriter w8(path("b.cs8").c_str(), FlatIQFileWriter::CS8, true);
    EXPECT_TRUE(w8.append(b, 0));
    w8.close();
    std::vector<uint8_t> got = bytes("b.cs8");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(static_cast<int8_t>(got[0]), 127);
    EXPECT_EQ(static_cast<int8_t>(got[2]), 2);
    EXPECT_EQ(static_cast<int8_t>(got[3]), -1);
    FlatIQFileWriter wf(path("b.cf32").c_str(), FlatIQFileWriter::CF32, true);
    EXPECT_TRUE(wf.append(c, 0));
    wf.close();
    got = bytes("b.cf32");
    ASSERT_EQ(got.size(), 16u);
    float f[4];
    memcpy(f, got.data(), 16);
    EXPECT_FLOAT_EQ(f[0], 1.0f);
    EXPECT_FLOAT_EQ(f[1], -1.0f);
}

TEST_F(IQFiles, FlatWriterTruncatesOrAppendsAndCreatesWithUmaskedMode) {
    std::vector<TYPECPX> ten(10, TYPECPX{1.0f, 1.0f}), two(2, TYPECPX{2.0f, 2.0f});
    mode_t old = umask(022);
    {
        FlatIQFileWriter w(path("m.cf32").c_str(), FlatIQFileWriter::CF32, true);
        w.append(block(ten), 0);
    }
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path("m.cf32").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    {
        FlatIQFileWriter w(path("m.cf32").c_str(), FlatIQFileWriter::CF32, true);
        w.append(block(two), 0);
    }
    EXPECT_EQ(bytes("m.cf32").size(), 16u);
    {
        FlatIQFileWriter w(path("m.cf32").c_str(), FlatIQFileWriter::CF32, false);
        w.append(block(ten), 0);
    }
    EXPECT_EQ(bytes("m.cf32").size(), 96u);
    // channel 2 of a one-channel block writes nothing
    {
        FlatIQFileWriter w(path("m.cf32").c_str(), FlatIQFileWriter::CF32, false);
        EXPECT_TRUE(w.append(block(ten), 2));
    }
    EXPECT_EQ(bytes("m.cf32").size(), 96u);
}

TEST_F(IQFiles, FlatWriterReportsFailuresAndReopensWithoutTruncation) {
    std::vector<TYPECPX> v(100, TYPECPX{0.25f, -0.25f});
    {
        testing::internal::CaptureStderr();
        FlatIQFileWriter w(path("no/such/dir.cf32").c_str(), FlatIQFileWriter::CF32, true);
        EXPECT_FALSE(w.prepare());
        EXPECT_FALSE(w.append(block(v), 0));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("cannot open file for append/writing: " + path("no/such/dir.cf32")), std::string::npos);
    }
    {
        FlatIQFileWriter w("/dev/full", FlatIQFileWriter::CF32, true);
        EXPECT_FALSE(w.append(block(v), 0));
    }
    // A write cut short by the file size limit: the next block goes behind
    // what was written, the first block stays.
    std::string file = path("limit.cf32");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {1000, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &lim);
        FlatIQFileWriter w(file.c_str(), FlatIQFileWriter::CF32, true);
        if (!w.append(block(v), 0)) _exit(2);
        if (w.append(block(v), 0)) _exit(3);
        lim.rlim_cur = RLIM_INFINITY;
        setrlimit(RLIMIT_FSIZE, &lim);
        if (!w.append(block(v), 0)) _exit(4);
        _exit(w.close() ? 0 : 5);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<uint8_t> b = bytes("limit.cf32");
    EXPECT_EQ(b.size(), 1800u);
    float first;
    memcpy(&first, b.data(), 4);
    EXPECT_EQ(first, 0.25f);
}

TEST_F(IQFiles, FlatWriterOnFifoWithoutReaderEndsAtCancel) {
    ASSERT_EQ(mkfifo(path("f.cs16").c_str(), 0600), 0);
    FlatIQFileWriter w(path("f.cs16").c_str(), FlatIQFileWriter::CS16, true);
    EXPECT_TRUE(w.prepare());  // a FIFO is opened once a reader comes
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    w.setCancel([&] {
        asked++;
        return stop.load();
    });
    // The stop comes once the writer has been seen waiting for a reader.
    std::thread t([&] {
        waitUntil([&] { return asked.load() >= 3; }, 10000);
        stop = true;
    });
    int64_t t0 = steadyMs();
    EXPECT_FALSE(w.append(block({{0.1f, 0.1f}}), 0));
    t.join();
    EXPECT_GE(asked.load(), 3) << "the writer did not wait for a reader";
    EXPECT_LT(steadyMs() - t0, 10000);
}

TEST_F(IQFiles, FlatWriterPacesASmallPipe) {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(mkfifo(path("p.cf32").c_str(), 0600), 0);
    std::vector<TYPECPX> v(40000 / 8);
    for (size_t i = 0; i < v.size(); i++) v[i] = TYPECPX{static_cast<float>(i), 0.0f};
    std::vector<uint8_t> got;
    std::thread reader([&] {
        int fd = open(path("p.cf32").c_str(), O_RDONLY);
        fcntl(fd, F_SETPIPE_SZ, 4096);
        uint8_t buf[1000];
        ssize_t n;
        while ((n = read(fd, buf, sizeof(buf))) > 0) {
            got.insert(got.end(), buf, buf + n);
            sleepUs(200);
        }
        close(fd);
    });
    {
        FlatIQFileWriter w(path("p.cf32").c_str(), FlatIQFileWriter::CF32, true);
        EXPECT_TRUE(w.append(block(v), 0));
        EXPECT_TRUE(w.isFifo());
        EXPECT_TRUE(w.close());
    }
    reader.join();
    ASSERT_EQ(got.size(), 40000u);
    EXPECT_EQ(memcmp(got.data(), v.data(), got.size()), 0);
}

TEST_F(IQFiles, FlatWriterOnFifoGivesUpWhenItsReaderGoes) {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(mkfifo(path("g.cf32").c_str(), 0600), 0);
    // A reader that never reads: the writer fills the pipe and waits for room.
    int rfd = open(path("g.cf32").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rfd, 0);
    int pipeSize = fcntl(rfd, F_GETPIPE_SZ);
    ASSERT_GT(pipeSize, 0);
    std::vector<TYPECPX> v(static_cast<size_t>(pipeSize));  // eight pipes' worth
    FlatIQFileWriter w(path("g.cf32").c_str(), FlatIQFileWriter::CF32, true);
    std::atomic<bool> stop{false};
    w.setCancel([&] { return stop.load(); });
    std::atomic<int> result{-1};
    std::thread writer([&] { result = w.append(block(v), 0) ? 1 : 0; });
    int waiting = 0;
    bool full = eventually([&] { return ioctl(rfd, FIONREAD, &waiting) == 0 && waiting >= pipeSize; });
    close(rfd);  // the reader goes; its bytes stay counted in the pipe
    bool returned = full && eventually([&] { return result.load() >= 0; });
    stop = true;  // ends a writer that did not notice, so that the test can end
    writer.join();
    ASSERT_TRUE(full) << "the pipe never filled: " << waiting << " of " << pipeSize;
    ASSERT_TRUE(returned) << "the writer kept waiting for room after its reader had gone";
    EXPECT_EQ(result.load(), 0);
    stop = false;

    // The next block waits for a new reader and reaches it alone: the dead
    // pipe with its unread bytes was let go.
    std::vector<uint8_t> got;
    std::thread reader([&] {
        int fd = open(path("g.cf32").c_str(), O_RDONLY);
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof(buf))) > 0) got.insert(got.end(), buf, buf + n);
        close(fd);
    });
    EXPECT_TRUE(w.append(block({{1.5f, -1.5f}}), 0));
    EXPECT_TRUE(w.close());
    reader.join();
    ASSERT_EQ(got.size(), 8u);
    float re;
    memcpy(&re, got.data(), 4);
    EXPECT_EQ(re, 1.5f);
}

// ---- WAV writer -------------------------------------------------------------------

TEST_F(IQFiles, WaveWriterClipsAndWritesStereoPcm) {
    testing::internal::CaptureStdout();
    {
        WaveIQWriter w(path("c.wav").c_str());
        EXPECT_TRUE(w.prepare());
        EXPECT_TRUE(w.append(block({{2.0f, -2.0f}, {0.5f, -0.5f}}, 8000), 0));
        EXPECT_EQ(w.getSampleRate(), 8000);
        EXPECT_TRUE(w.close());
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("virtual void WaveIQWriter::append(CpxBlock*, int)(" + path("c.wav") + ") file created.\n"),
              std::string::npos);
    EXPECT_NE(out.find("virtual void WaveIQWriter::append(CpxBlock*, int)() wrote 2 at 8000.000000 Hz.\n"),
              std::string::npos);
    SF_INFO info{};
    SNDFILE* f = sf_open(path("c.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    short s[4];
    ASSERT_EQ(sf_readf_short(f, s, 2), 2);
    sf_close(f);
    EXPECT_EQ(s[0], 32767);
    EXPECT_EQ(s[1], -32768);
    EXPECT_NEAR(s[2], 16384, 1);

    testing::internal::CaptureStdout();
    WaveIQWriter bad(path("no/dir.wav").c_str());
    EXPECT_FALSE(bad.prepare());
    EXPECT_FALSE(bad.append(block({{0.1f, 0.1f}}), 0));
    EXPECT_FALSE(bad.append(block({{0.1f, 0.1f}}), 0));
    EXPECT_FALSE(bad.close());
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("file created."), std::string::npos);
}

// A 16-bit block of n zero frames (the pages are mapped as they are read).
CpxBlock* zero_cs16_block(uint32_t n, uint64_t rate) {
    CpxBlock* b = new_cpx_block(0, 1);
    b->samples = alloc_sample_buffer(static_cast<size_t>(n) * 4);
    b->floatdata = 0;
    b->length = b->capacity = n;
    b->sampleRate = rate;
    return b;
}

TEST_F(IQFiles, WaveWriterHeaderNamesWhatIsWrittenBeforeClose) {
    // Blocks written and the file never closed (a program killed): python's
    // wave reads every frame the writer has written so far.
    testing::internal::CaptureStdout();
    WaveIQWriter w(path("open.wav").c_str());
    std::vector<TYPECPX> v(1000);
    for (size_t i = 0; i < v.size(); i++) v[i] = {static_cast<float>(i) / 1000.0f, -0.5f};
    for (int k = 1; k <= 3; k++) {
        ASSERT_TRUE(w.append(block(v, 8000), 0));
        py("import wave\nw = wave.open(D + '/open.wav')\n"
           "assert w.getnframes() == " + std::to_string(1000 * k) + ", w.getnframes()\n"
           "x = np.frombuffer(w.readframes(w.getnframes()), '<i2')\n"
           "want = np.rint(np.float32(np.arange(1000) / 1000) * np.float32(32768))\n"
           "assert (x[0::2] == np.tile(want, " + std::to_string(k) + ")).all() and (x[1::2] == -16384).all()");
    }
    testing::internal::GetCapturedStdout();
}

// Bytes of memory the system can still give (MemAvailable), 0 when unknown.
uint64_t available_memory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    while (in >> key >> kb) {
        if (key == "MemAvailable:") return kb * 1024;
        in.ignore(256, '\n');
    }
    return 0;
}

// Whether /dev/shm and the memory have room for a file of `bytes` (with
// half a GiB to spare in /dev/shm, and twice the file in memory).
bool shm_room_for(uint64_t bytes) {
    struct statvfs fs;
    return statvfs("/dev/shm", &fs) == 0 && uint64_t(fs.f_bavail) * fs.f_frsize >= bytes + (uint64_t(1) << 29) &&
           available_memory() >= 2 * bytes;
}

// A file named `name` in a folder of its own in /dev/shm (a file of gigabytes
// written to a disk takes a minute), both removed at the end; `path` is empty
// when the folder could not be made.
struct ShmFile {
    ShmFile(const char* prefix, const char* name) {
        std::string tmpl = std::string("/dev/shm/") + prefix + "-XXXXXX";
        if (mkdtemp(&tmpl[0]) == nullptr) return;
        folder = tmpl;
        path = folder + "/" + name;
    }
    ~ShmFile() {
        if (folder.empty()) return;
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
    std::string folder, path;
};

TEST_F(IQFiles, WaveWriterRefusesABlockBeyondWhatAWavCanSize) {
    // 64 blocks of 64 MiB: the 64th would take the data to 4 GiB, past the
    // header's 32-bit sizes (which wrapped to 0). The file lies in memory
    // (/dev/shm): written to a disk it takes a minute.
    constexpr uint32_t kFrames = 1u << 24;
    constexpr int kBlocks = 64;
    const uint64_t fileBytes = uint64_t(kBlocks) * kFrames * 4;
    if (!shm_room_for(fileBytes))
        GTEST_SKIP() << "needs 4.5 GiB free in /dev/shm and 8 GiB of available memory for a WAV file of 4 GiB";
    ShmFile scratch("orv-bigwav", "big.wav");
    ASSERT_FALSE(scratch.path.empty());
    const std::string& big = scratch.path;
    CpxBlock* b = zero_cs16_block(kFrames, 48000);
    ASSERT_NE(b->samples, nullptr) << "no 64 MiB sample buffer";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool wrote = true;
    bool refused = true;
    {
        WaveIQWriter w(big.c_str());
        for (int k = 0; k < kBlocks - 1 && wrote; k++) wrote = w.write(b, 0);
        refused = !w.write(b, 0) && !w.write(b, 0);
        EXPECT_TRUE(w.close());
    }
    free_cpx_block(b);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(refused);
    const std::string line = "virtual void WaveIQWriter::append(CpxBlock*, int)(" + big +
                             ") a WAV file holds at most 4294963199 bytes of samples: a block of 16777216 frames "
                             "is refused.\n";
    // Once, and the second refusal counted when the writer goes.
    EXPECT_EQ(err, line + line.substr(0, line.size() - 2) + " 1 more times\n");
    const uint64_t frames = uint64_t(kBlocks - 1) * kFrames;
    py("import wave, subprocess\nB = '" + big + "'\nw = wave.open(B)\n"
       "assert w.getnframes() == " + std::to_string(frames) + ", w.getnframes()\n"
       "w.setpos(w.getnframes() - 2)\nassert w.readframes(2) == bytes(8)\n"
       "s = subprocess.run(['soxi', '-s', B], stdout=subprocess.PIPE, check=True).stdout\n"
       "assert int(s) == " + std::to_string(frames) + ", s\n"
       "assert os.path.getsize(B) == 44 + " + std::to_string(frames * 4));
}

TEST_F(IQFiles, WaveHeadersAreWhatWavReadersTake) {
    // A file of one block (a save) is byte for byte what python's wave
    // writes for the same values; a recording has a JUNK chunk of 28 bytes
    // after "WAVE" (room for the ds64 chunk of RF64) that python's wave,
    // soxi and libsndfile pass over.
    const std::vector<TYPECPX> v = {{0.5f, -0.75f}, {1.0f, -1.0f}, {0.25f, 2.0f}};
    const std::string values = "[16384, -24576, 32767, -32768, 8192, 32767]";
    testing::internal::CaptureStdout();
    {
        WaveIQWriter saved(path("saved.wav").c_str());
        EXPECT_TRUE(saved.append(block(v, 8000), 0));
        EXPECT_TRUE(saved.close());
        FloatBlock* f = new_float_block(6);
        memcpy(f->samples, v.data(), 6 * sizeof(float));
        f->length = 6;
        f->sampleRate = 8000;
        WaveIQWriter mono(path("mono.wav").c_str());
        EXPECT_TRUE(mono.appendFloat(f));
        EXPECT_TRUE(mono.close());
        free_float_block(f);
        WaveIQWriter recording(path("rec.wav").c_str(), true);
        EXPECT_TRUE(recording.prepare());
        EXPECT_TRUE(recording.append(block(v, 8000), 0));
        EXPECT_TRUE(recording.append(block(v, 8000), 0));
        EXPECT_TRUE(recording.close());
    }
    testing::internal::GetCapturedStdout();
    py("import wave, io, subprocess\n"
       "def ref(ch, pcm):\n"
       "    b = io.BytesIO()\n"
       "    with wave.open(b, 'wb') as w:\n"
       "        w.setnchannels(ch); w.setsampwidth(2); w.setframerate(8000)\n"
       "        w.writeframes(np.array(pcm, '<i2').tobytes())\n"
       "    return b.getvalue()\n"
       "pcm = " + values + "\n"
       "assert open(D + '/saved.wav', 'rb').read() == ref(2, pcm)\n"
       "assert open(D + '/mono.wav', 'rb').read() == ref(1, pcm)\n"
       "rec = open(D + '/rec.wav', 'rb').read()\n"
       "assert len(rec) == 80 + 24 and rec[12:48] == b'JUNK' + struct.pack('<I', 28) + bytes(28), rec[:80]\n"
       "assert rec[:12] == b'RIFF' + struct.pack('<I', len(rec) - 8) + b'WAVE', rec[:12]\n"
       "with wave.open(D + '/rec.wav') as w:\n"
       "    assert w.getnchannels() == 2 and w.getframerate() == 8000 and w.getnframes() == 6\n"
       "    assert np.frombuffer(w.readframes(6), '<i2').tolist() == pcm * 2\n"
       "s = subprocess.run(['soxi', '-s', D + '/rec.wav'], stdout=subprocess.PIPE, check=True).stdout\n"
       "assert int(s) == 6, s");
    WaveIQFileReader r(path("rec.wav").c_str());
    EXPECT_EQ(r.getSampleCount(), 6);
}

TEST_F(IQFiles, WaveRecordingGoesPastFourGiBAsRf64) {
    // A recording of 65 blocks of 64 MiB and a marked block: past what a
    // RIFF WAV's 32-bit sizes name, its header becomes an RF64 header, and
    // the reader counts every frame, the marks last (sox reads such a file
    // whole too, but takes a minute over it). The file lies in memory
    // (/dev/shm).
    constexpr uint32_t kFrames = 1u << 24;
    constexpr int kBlocks = 65;
    const uint64_t frames = uint64_t(kBlocks) * kFrames + 4;
    const uint64_t fileBytes = frames * 4 + 80;
    if (!shm_room_for(fileBytes))
        GTEST_SKIP() << "needs 4.6 GiB free in /dev/shm and 9 GiB of available memory for a WAV file past 4 GiB";
    ShmFile scratch("orv-rf64", "rec.wav");
    ASSERT_FALSE(scratch.path.empty());
    const std::string& big = scratch.path;
    CpxBlock* b = zero_cs16_block(kFrames, 48000);
    ASSERT_NE(b->samples, nullptr) << "no 64 MiB sample buffer";
    CpxBlock* marks = zero_cs16_block(4, 48000);
    const int16_t mark[8] = {1, -2, 3, -4, 5, -6, 7, -8};
    memcpy(marks->samples, mark, sizeof(mark));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool wrote = true;
    {
        WaveIQWriter w(big.c_str(), true);
        for (int k = 0; k < kBlocks && wrote; k++) wrote = w.write(b, 0);
        wrote = wrote && w.write(marks, 0);
        EXPECT_TRUE(w.close());
    }
    free_cpx_block(b);
    free_cpx_block(marks);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(wrote);
    py("B = '" + big + "'\nh = open(B, 'rb').read(80)\n"
       "assert h[:16] == b'RF64' + bytes([255] * 4) + b'WAVEds64', h\n"
       "riff, data, count = struct.unpack('<QQQ', h[20:44])\n"
       "assert (riff, data, count) == (os.path.getsize(B) - 8, os.path.getsize(B) - 80, " + std::to_string(frames) +
       "), (riff, data, count)");
    WaveIQFileReader r(big.c_str());
    EXPECT_EQ(r.getSampleCount(), static_cast<int64_t>(frames));
    // The last four frames, where libsndfile (the reader's) finds them: the marks.
    SF_INFO info{};
    SNDFILE* f = sf_open(big.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    short tail[8] = {};
    EXPECT_EQ(sf_seek(f, static_cast<sf_count_t>(frames - 4), SEEK_SET), static_cast<sf_count_t>(frames - 4));
    EXPECT_EQ(sf_readf_short(f, tail, 4), 4);
    short after[2];
    EXPECT_EQ(sf_readf_short(f, after, 1), 0);
    sf_close(f);
    for (int i = 0; i < 8; i++) EXPECT_EQ(tail[i], mark[i]) << i;
}

// ---- whole-file load and save --------------------------------------------------

TEST_F(IQFiles, FileKindIsTheEndingOfTheFilesOwnName) {
    struct Case {
        const char* name;
        IQFileKind load, save, queueRead, queueWrite;
    } cases[] = {
        {"x.wav.d/cap.cf32", IQFILE_CF32, IQFILE_CF32, IQFILE_CF32, IQFILE_CF32},
        {"rec.wavelet.cf32", IQFILE_CF32, IQFILE_CF32, IQFILE_CF32, IQFILE_CF32},
        {"/a/passes.wav.d/rec", IQFILE_NONE, IQFILE_NONE, IQFILE_NONE, IQFILE_NONE},
        {"cap.wav.tmp", IQFILE_NONE, IQFILE_NONE, IQFILE_NONE, IQFILE_NONE},
        {"dir.cs16/", IQFILE_NONE, IQFILE_NONE, IQFILE_NONE, IQFILE_NONE},
        {"x.cs16.d/UP.WaV", IQFILE_WAV, IQFILE_WAV, IQFILE_WAV, IQFILE_WAV},
        {"a.cs8.cs16", IQFILE_CS16, IQFILE_CS16, IQFILE_CS16, IQFILE_CS16},
        {"x.wav.cs8", IQFILE_NONE, IQFILE_CS8, IQFILE_NONE, IQFILE_CS8},
        {"x.FC32", IQFILE_CF32, IQFILE_CF32, IQFILE_NONE, IQFILE_CF32},
        {"x.iq32", IQFILE_CF32, IQFILE_CF32, IQFILE_NONE, IQFILE_NONE},
        {".wav", IQFILE_WAV, IQFILE_WAV, IQFILE_WAV, IQFILE_WAV},
        {"wav", IQFILE_NONE, IQFILE_NONE, IQFILE_NONE, IQFILE_NONE},
        {"", IQFILE_NONE, IQFILE_NONE, IQFILE_NONE, IQFILE_NONE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(iq_file_kind(c.name, IQUSE_LOAD), c.load) << c.name;
        EXPECT_EQ(iq_file_kind(c.name, IQUSE_SAVE), c.save) << c.name;
        EXPECT_EQ(iq_file_kind(c.name, IQUSE_QUEUE_READ), c.queueRead) << c.name;
        EXPECT_EQ(iq_file_kind(c.name, IQUSE_QUEUE_WRITE), c.queueWrite) << c.name;
    }
    EXPECT_EQ(iq_file_kind(nullptr, IQUSE_SAVE), IQFILE_NONE);
}

TEST_F(IQFiles, LoadAndSaveChooseByName) {
    EXPECT_EQ(iq_load_kind("x.Wav"), IQFILE_WAV);
    EXPECT_EQ(iq_load_kind("x.iq32"), IQFILE_CF32);
    EXPECT_EQ(iq_load_kind("x.cs16"), IQFILE_CS16);
    EXPECT_EQ(iq_load_kind("x.cs8"), IQFILE_NONE);
    EXPECT_EQ(iq_save_kind("x.cs8"), IQFILE_CS8);
    EXPECT_EQ(iq_save_kind("x.txt"), IQFILE_NONE);
    CpxBlock* b = block({{0.5f, 0.5f}, {0.25f, 0.25f}});
    EXPECT_FALSE(save_iq_block(b, "x.txt", path("x.txt").c_str(), false, 1, nullptr));
    EXPECT_NE(access(path("x.txt").c_str(), F_OK), 0);
    EXPECT_TRUE(save_iq_block(b, "x.fc32", path("x.fc32").c_str(), false, 1, nullptr));
    EXPECT_TRUE(save_iq_block(b, "x.fc32", path("x.fc32").c_str(), true, 0, nullptr));
    EXPECT_EQ(bytes("x.fc32").size(), 32u);
    free_cpx_block(b);

    bool clear = true;
    CpxBlock* l = load_iq_file("x.fc32", path("x.fc32").c_str(), &clear, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->length, 4u);
    EXPECT_EQ(l->sampleRate, 1000000u);
    EXPECT_GT(l->timestamp, 0);
    free_cpx_block(l);
    EXPECT_EQ(load_iq_file("n.cf32", path("n.cf32").c_str(), &clear, nullptr), nullptr);
    EXPECT_FALSE(clear);
    EXPECT_EQ(load_iq_file("n.dat", path("n.dat").c_str(), &clear, nullptr), nullptr);
    EXPECT_TRUE(clear);
}

}  // namespace

namespace {

// The names in the folder, sorted.
std::vector<std::string> folder_names(const std::string& dir) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, decltype(&closedir)> d(opendir(dir.c_str()), &closedir);
    if (!d) return names;
    while (struct dirent* e = readdir(d.get()))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(IQFiles, WholeSavesReachFifosAndNamesOfAnyLength) {
    // A FIFO is written in place (its reader gets the file, the FIFO stays),
    // a name as long as a folder entry can be is saved under that name.
    const std::string longName = std::string(250, 'n') + ".cf32";
    struct Case {
        const char* name;
        bool fifo;
        size_t bytes;  // what the reader or the file gets
    } cases[] = {{"p.cf32", true, 16}, {"p.cs8", true, 4}, {longName.c_str(), false, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = path(std::string("case") + std::to_string(&c - cases));
        ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
        const std::string file = sub + "/" + c.name;
        if (c.fifo) ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
        std::string got;
        std::thread reader;
        if (c.fifo)
            reader = std::thread([&] {
                int fd = open(file.c_str(), O_RDONLY);
                char buf[4096];
                ssize_t n;
                while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
                if (fd >= 0) close(fd);
            });
        CpxBlock* b = block({{0.5f, 0.5f}, {0.25f, -0.25f}});
        EXPECT_TRUE(save_iq_block(b, c.name, file.c_str(), false, 1, nullptr));
        free_cpx_block(b);
        if (reader.joinable()) reader.join();
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(S_ISFIFO(st.st_mode), c.fifo);
        EXPECT_EQ(c.fifo ? got.size() : static_cast<size_t>(st.st_size), c.bytes);
        EXPECT_EQ(folder_names(sub), std::vector<std::string>{c.name});
    }
}

}  // namespace
