// IQ file save and load and a file-to-queue-to-file copy, each beside a
// dd-like plain read or write of the same bytes (1 MiB pieces through
// read()/write(), no conversion) on the same file system in the same run.
// Best of three runs each; the files stay in the page cache, as they would
// for a script that saves and loads its own captures.
//   iqfiles_bench [directory]      (default: the current directory)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchtable.h"
#include "benchtiming.h"
#include "sampledata/flatiqfilereader.h"
#include "sampledata/flatiqfilewriter.h"
#include "sampledata/iqfiles.h"
#include "sampledata/iqqueues.h"

namespace {

constexpr uint32_t kSamples = 10000000;
constexpr int kRounds = 3;
constexpr size_t kPiece = 1 << 20;

size_t fileBytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

void die(const char* what, const std::string& path) {
    fprintf(stderr, "iqfiles_bench: %s failed: %s\n", what, path.c_str());
    exit(1);
}

// Writes `bytes` bytes from `data` to a new (or truncated) file; with sync,
// flushed to the disk before it is closed.
void plainWrite(const std::string& path, const char* data, size_t bytes, bool sync = false) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) die("open", path);
    for (size_t done = 0; done < bytes;) {
        ssize_t n = write(fd, data + done, std::min(kPiece, bytes - done));
        if (n <= 0) die("write", path);
        done += static_cast<size_t>(n);
    }
    if (sync && fsync(fd) != 0) die("fsync", path);
    close(fd);
}

// Reads the whole file through one 1 MiB buffer.
void plainRead(const std::string& path, std::vector<char>& piece) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) die("open", path);
    while (read(fd, piece.data(), piece.size()) > 0) {
    }
    bench::keep(piece[0]);
    close(fd);
}

// Reads the whole file into a new buffer of its size, as a loader must, on
// huge pages (page-by-page faults would cost more than the read).
void plainReadWhole(const std::string& path, size_t bytes) {
    constexpr size_t kHuge = 2u << 20;
    void* mem = nullptr;
    if (posix_memalign(&mem, kHuge, (bytes + kHuge - 1) / kHuge * kHuge) != 0) die("posix_memalign", path);
    std::unique_ptr<char, decltype(&free)> whole(static_cast<char*>(mem), &free);
    madvise(mem, (bytes + kHuge - 1) / kHuge * kHuge, MADV_HUGEPAGE);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) die("open", path);
    for (size_t done = 0; done < bytes;) {
        ssize_t n = read(fd, whole.get() + done, std::min(kPiece, bytes - done));
        if (n <= 0) die("read", path);
        done += static_cast<size_t>(n);
    }
    bench::keep(whole.get()[bytes / 2]);
    close(fd);
}

void plainCopy(const std::string& from, const std::string& to, std::vector<char>& piece) {
    int in = open(from.c_str(), O_RDONLY);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) die("open", from);
    ssize_t n;
    while ((n = read(in, piece.data(), piece.size())) > 0)
        if (write(out, piece.data(), static_cast<size_t>(n)) != n) die("write", to);
    close(in);
    close(out);
}

// The block-by-block copy with the program's own threads: a file feeder into
// one named queue, a mover between two queues, a queue writer to the file.
double queueCopy(const std::string& in, const std::string& out) {
    auto a = std::make_shared<IQQueue>("bench-in", 10);
    auto b = std::make_shared<IQQueue>("bench-out", 10);
    auto t0 = bench::Clock::now();
    b->writeToFile(std::unique_ptr<IQWriter>(new FlatIQFileWriter(out.c_str(), FlatIQFileWriter::CF32, true)));
    a->readFromFile(std::unique_ptr<IQReader>(new FlatIQFileReader(in.c_str(), FlatIQFileReader::CF32)), nullptr);
    std::thread mover([&] {
        for (;;) {
            CpxBlock* blk = a->getSampleQueue()->pop();
            bool end = blk->length == 0;
            b->getSampleQueue()->push(blk);
            if (end) break;
        }
    });
    mover.join();
    while (b->isSendingToFile()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double sec = bench::secondsSince(t0);
    a->stop();
    return sec;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : ".";
    dir += "/iqfiles_bench.tmp";
    if (std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()) != 0) die("mkdir", dir);
    CpxBlock* block = new_cpx_block(kSamples, 1);
    if (!block) return 1;
    block->length = kSamples;
    block->sampleRate = 1000000;
    for (uint32_t i = 0; i < kSamples; i++) block->cpx()[i] = TYPECPX{(i % 1000) / 1000.0f, -(i % 777) / 777.0f};
    const char* raw = reinterpret_cast<const char*>(block->cpx());
    std::vector<char> piece(kPiece);
    BenchTable table("IQ files: " + std::to_string(kSamples) + " samples, files in " + dir +
                     " (MB/s of file bytes; ratio = figure / anchor)");

    struct Kind {
        const char* name;
        const char* file;
    } kinds[] = {{"CF32", "a.cf32"}, {"CS16", "a.cs16"}};
    for (const Kind& k : kinds) {
        const std::string path = dir + "/" + k.file;
        const std::string plain = dir + "/plain.bin";
        const double save = bench::bestSeconds(kRounds, [&] {
            if (!save_iq_block(block, k.file, path.c_str(), false, 1, nullptr)) die("saveToFile", path);
        });
        const size_t bytes = fileBytes(path);
        const double mb = static_cast<double>(bytes) / 1e6;
        const double write = bench::bestSeconds(kRounds, [&] { plainWrite(plain, raw, bytes); });
        table.add(std::string("saveToFile ") + k.name, mb / save, "write() of the same bytes", mb / write, "MB/s");

        const double load = bench::bestSeconds(kRounds, [&] {
            bool clear;
            CpxBlock* l = load_iq_file(k.file, path.c_str(), &clear, nullptr);
            if (!l || l->length != kSamples) die("loadFromFile", path);
            free_cpx_block(l);
        });
        const double read = bench::bestSeconds(kRounds, [&] { plainRead(path, piece); });
        const double whole = bench::bestSeconds(kRounds, [&] { plainReadWhole(path, bytes); });
        table.add(std::string("loadFromFile ") + k.name, mb / load, "read() of the same file", mb / read, "MB/s");
        table.add(std::string("loadFromFile ") + k.name, mb / load, "read() into a new huge-page buffer", mb / whole,
                  "MB/s");
    }

    // Small WAV saves, as a script that saves every capture of a loop makes
    // them: 200 blocks of 8,192 samples saved over one name in turn, beside
    // the plain writes of the same bytes, each truncating one name and, as
    // a WAV save does, flushed to the disk.
    {
        constexpr uint32_t kSmall = 8192;
        constexpr int kSaves = 200;
        CpxBlock small = *block;
        small.length = small.capacity = kSmall;
        const std::string path = dir + "/small.wav";
        const std::string plain = dir + "/small.bin";
        const double save = bench::bestSeconds(kRounds, [&] {
            for (int i = 0; i < kSaves; i++)
                if (!save_iq_block(&small, "small.wav", path.c_str(), false, 1, nullptr)) die("saveToFile", path);
        });
        const size_t bytes = fileBytes(path);
        const double write = bench::bestSeconds(kRounds, [&] {
            for (int i = 0; i < kSaves; i++) plainWrite(plain, raw, bytes, true);
        });
        table.add("200 saveToFile WAV of 8,192 samples over one name", save * 1e3,
                  "write()+fsync() of the same bytes 200 times", write * 1e3, "ms");
    }

    const std::string in = dir + "/a.cf32";
    const double mb = static_cast<double>(fileBytes(in)) / 1e6;
    double copy = 1e300;
    for (int i = 0; i < kRounds; i++) copy = std::min(copy, queueCopy(in, dir + "/out_queue.cf32"));
    const double plain = bench::bestSeconds(kRounds, [&] { plainCopy(in, dir + "/out_plain.cf32", piece); });
    table.add("copy file > queue > queue > file", mb / copy, "read()/write() copy of the same file", mb / plain,
              "MB/s");
    free_cpx_block(block);
    if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    table.print();
    return 0;
}
