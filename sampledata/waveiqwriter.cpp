#include "sampledata/waveiqwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/diag.h"
#include "base/numbers.h"
#include "sampledata/fifopacing.h"
#include "sampledata/sampleconvert.h"
#include "sampledata/stoppableopen.h"

namespace {
const char* kAppendSig = "virtual void WaveIQWriter::append(CpxBlock*, int)";
const char* kFloatSig = "void WaveIQWriter::appendFloat(FloatBlock*)";
// Frames converted to 16-bit values at a time.
constexpr uint64_t kConvertFrames = 32768;
// Header bytes: "RIFF", "WAVE", "fmt " and "data"; a recording's header has
// a 36-byte chunk more (JUNK, or ds64 once it is an RF64 header).
constexpr size_t kPlainHeader = 44;
constexpr size_t kReservedHeader = 80;
constexpr size_t kDs64Body = 28;

// Little-endian fields into a header.
struct HeaderBytes {
    uint8_t bytes[kReservedHeader];
    size_t size = 0;
    void tag(const char* t) {
        memcpy(bytes + size, t, 4);
        size += 4;
    }
    void u16(uint32_t v) { put(v, 2); }
    void u32(uint64_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    void zeros(size_t n) {
        memset(bytes + size, 0, n);
        size += n;
    }
    void put(uint64_t v, int n) {
        for (int i = 0; i < n; i++) bytes[size++] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// The sizes of a stream's header: not known ahead, read as "up to the end".
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

// The header of a 16-bit PCM WAV holding dataBytes of samples: plain, with
// room kept for the ds64 chunk (reserved), RF64, or a plain one whose sizes
// say "unknown" (stream).
HeaderBytes wav_header(int channels, int rate, uint64_t dataBytes, bool reserved, bool rf64, bool stream = false) {
    HeaderBytes h;
    const size_t headerSize = !stream && (reserved || rf64) ? kReservedHeader : kPlainHeader;
    const uint64_t riffSize = stream ? kUnknownSize : headerSize - 8 + dataBytes;
    const uint32_t frameBytes = static_cast<uint32_t>(channels) * 2;
    if (stream) rf64 = reserved = false;
    h.tag(rf64 ? "RF64" : "RIFF");
    h.u32(rf64 ? 0xFFFFFFFFu : riffSize);
    h.tag("WAVE");
    if (rf64) {
        h.tag("ds64");
        h.u32(kDs64Body);
        h.u64(riffSize);
        h.u64(dataBytes);
        h.u64(dataBytes / frameBytes);
        h.u32(0);  // no table of other chunks' sizes
    } else if (reserved) {
        h.tag("JUNK");
        h.u32(kDs64Body);
        h.zeros(kDs64Body);
    }
    h.tag("fmt ");
    h.u32(16);
    h.u16(1);  // PCM
    h.u16(static_cast<uint32_t>(channels));
    h.u32(static_cast<uint32_t>(rate));
    h.u32(static_cast<uint64_t>(static_cast<uint32_t>(rate)) * frameBytes);
    h.u16(frameBytes);
    h.u16(16);
    h.tag("data");
    h.u32(rf64 || stream ? 0xFFFFFFFFu : dataBytes);
    return h;
}

// Writes all bytes at offset; answers the bytes written (fewer on an error,
// errno set).
size_t pwrite_all(int fd, const void* data, size_t bytes, uint64_t offset) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = ::pwrite(fd, p + done, bytes - done, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        break;
    }
    return done;
}
}  // namespace

WaveIQWriter::WaveIQWriter(const char* path, bool recording) : m_path(path ? path : ""), m_recording(recording) {}

WaveIQWriter::~WaveIQWriter() { close(); }

bool WaveIQWriter::prepare() {
    // A FIFO is opened with the first block, once a reader is there.
    if (is_fifo_path(m_path.c_str())) return true;
    // A file that is there is opened as it is (neither made nor cut).
    int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != ENOENT) return false;
    // Else the folder must let the file be made.
    const size_t slash = m_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : m_path.substr(0, slash);
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool WaveIQWriter::create(double rate, int channels, const char* signature) {
    // The header holds the rate as a positive 32-bit number: a rate it cannot
    // carry is refused before the file is made.
    int irate = 0;
    if (!truncateToInteger(rate, &irate) || irate < 1) {
        diag_err("%s(%s) sample rate %.0f Hz refused: a WAV file carries 1 to 2147483647 Hz.\n", signature,
                 m_path.c_str(), rate);
        m_failed = true;
        setWriteError(EINVAL);
        return false;
    }
    m_channels = channels;
    m_sampleRate = irate;
    // The file is opened here so that it gets the usual mode (0666 less the
    // umask); a FIFO without reader is waited for until the writer is cancelled.
    int fd = fileGiven() ? takeGivenFile()
                         : stoppable_open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666, [this] { return cancelled(); });
    int err = fd < 0 ? errno : 0;
    bool readerGone = false;
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) != 0 || S_ISSOCK(st.st_mode)) {
            err = EIO;
        } else {
            m_fd = fd;
            m_dataBytes = 0;
            // A FIFO or pipe cannot take the header again after each block:
            // it is written once, as a stream's, ahead of the samples.
            m_stream = S_ISFIFO(st.st_mode);
            if (m_stream) m_pipeSize = fifo_prepare(fd);
            if (!writeHeader()) {
                // A stream whose reader went has been let go of already.
                readerGone = m_fd < 0;
                err = errno != 0 ? errno : EIO;
            }
        }
        if (err != 0 && !readerGone) ::close(fd);
        if (err != 0) m_fd = -1;
    }
    diag_out("%s(%s) file created.\n", signature, m_path.c_str());
    if (m_fd < 0) {
        // No failure of the file: the next block waits for a new reader.
        if (readerGone) return false;
        m_failed = true;
        // A cancelled wait for a FIFO's reader, or for room in it, is no
        // failure of the file either.
        if ((fd >= 0 && !m_stream) || !cancelled()) setWriteError(err != 0 ? err : EIO);
        return false;
    }
    return true;
}

bool WaveIQWriter::writeHeader() {
    const HeaderBytes h = wav_header(m_channels, m_sampleRate, m_dataBytes, m_recording, m_rf64, m_stream);
    errno = 0;
    if (m_stream) return writeStream(h.bytes, h.size);
    return pwrite_all(m_fd, h.bytes, h.size, 0) == h.size;
}

bool WaveIQWriter::writeStream(const void* data, size_t bytes) {
    errno = 0;
    switch (fifo_write_paced(m_fd, &m_pipeSize, static_cast<const char*>(data), bytes, bytes,
                             [this] { return cancelled(); })) {
        case FIFO_WRITTEN: return true;
        case FIFO_READER_GONE:
            // The rest of the block is dropped; the next block opens the
            // FIFO again and begins a new stream for a new reader.
            ::close(m_fd);
            m_fd = -1;
            return false;
        case FIFO_CANCELLED: return false;
        default: setWriteError(errno != 0 ? errno : EIO); return false;
    }
}

bool WaveIQWriter::writeData(const void* data, size_t bytes) {
    if (m_stream) {
        const bool ok = writeStream(data, bytes);
        if (ok) m_dataBytes += bytes;
        return ok;
    }
    const uint64_t header = m_recording ? kReservedHeader : kPlainHeader;
    errno = 0;
    const size_t wrote = pwrite_all(m_fd, data, bytes, header + m_dataBytes);
    m_dataBytes += wrote;
    if (wrote == bytes) return true;
    setWriteError(errno != 0 ? errno : EIO);
    return false;
}

bool WaveIQWriter::writeFrames(const void* start, bool isFloat, uint64_t n, const char* signature, double rate) {
    const uint64_t bytes = n * frameBytes();
    // A stream's header sizes nothing: its data has no bound.
    if (!m_stream && m_dataBytes + bytes > kWavDataLimit) {
        if (!m_recording) {
            if (!m_fullRepeats.again())
                m_fullRepeats.tellf("%s(%s) a WAV file holds at most %llu bytes of samples: a block of %ld frames is refused.\n",
                                    signature, m_path.c_str(), static_cast<unsigned long long>(kWavDataLimit),
                                    static_cast<long>(n));
            setWriteError(EFBIG);
            return false;
        }
        // The header's sizes go to its ds64 chunk from this block on.
        m_rf64 = true;
    }
    const uint64_t before = m_dataBytes;
    bool ok = true;
    if (!isFloat) {
        ok = writeData(start, static_cast<size_t>(bytes));
    } else {
        const float* in = static_cast<const float*>(start);
        const size_t values = static_cast<size_t>(kConvertFrames) * static_cast<size_t>(m_channels);
        if (m_scratch.size() < values) m_scratch.resize(values);
        for (uint64_t at = 0; at < n && ok; at += kConvertFrames) {
            const size_t count = static_cast<size_t>(n - at < kConvertFrames ? n - at : kConvertFrames) *
                                 static_cast<size_t>(m_channels);
            float_to_wav16_array(in + static_cast<size_t>(at) * static_cast<size_t>(m_channels), m_scratch.data(),
                                 count);
            ok = writeData(m_scratch.data(), count * sizeof(int16_t));
        }
    }
    if (ok) m_wholeFrames = m_dataBytes / frameBytes();
    // The header names what the file holds now, whatever ends the program next.
    if (!m_stream) writeHeader();
    diag_out("%s() wrote %ld at %f Hz.\n", signature, static_cast<long>((m_dataBytes - before) / frameBytes()),
             rate);
    return ok;
}

bool WaveIQWriter::write(const CpxBlock* block, int channel) {
    if (!block) return true;
    if (m_fd < 0 && !m_failed) create(static_cast<double>(block->sampleRate), 2, kAppendSig);
    if (m_fd < 0) return false;
    if (block->length == 0) return true;
    const void* start = channelStart(block, channel);
    if (!start || m_channels != 2) return true;
    return writeFrames(start, block->floatdata != 0, block->length, kAppendSig,
                       static_cast<double>(block->sampleRate));
}

bool WaveIQWriter::appendFloat(const FloatBlock* block) {
    if (!block) return true;
    if (m_fd < 0 && !m_failed) create(block->sampleRate, 1, kFloatSig);
    if (m_fd < 0) return false;
    if (block->length == 0 || !block->samples) return true;
    if (m_channels != 1) return false;
    return writeFrames(block->samples, true, block->length, kFloatSig, block->sampleRate);
}

bool WaveIQWriter::dropPartialBlock() {
    // What went into a pipe cannot be taken back.
    if (m_fd < 0 || m_stream) return true;
    m_dataBytes = m_wholeFrames * frameBytes();
    const uint64_t header = m_recording ? kReservedHeader : kPlainHeader;
    bool ok = ftruncate(m_fd, static_cast<off_t>(header + m_dataBytes)) == 0;
    return writeHeader() && ok;
}

bool WaveIQWriter::close() {
    if (m_fd < 0) return !m_failed;
    // What was written reaches the disk before the file counts as saved (a
    // device that cannot sync has nothing to wait for).
    bool ok = fsync(m_fd) == 0 || errno == EINVAL || errno == EROFS;
    ok = ::close(m_fd) == 0 && ok;
    m_fd = -1;
    return ok;
}
