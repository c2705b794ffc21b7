// Throughput of IQ file save and load and of a file-to-queue-to-file copy,
// each beside dd moving the same bytes on the same file system.
//   iqfiles_bench [directory]
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "sampledata/flatiqfilereader.h"
#include "sampledata/flatiqfilewriter.h"
#include "sampledata/iqfiles.h"
#include "sampledata/iqqueues.h"

namespace {

constexpr uint32_t kSamples = 10000000;
constexpr int kRounds = 3;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double file_mb(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size / 1e6 : 0.0;
}

// Best of a few runs of a shell command, in seconds.
double time_command(const std::string& cmd) {
    double best = 1e9;
    for (int i = 0; i < kRounds; i++) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) return -1;
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

void report(const char* what, double mb, double sec, double limitSec) {
    double rate = mb / sec, limit = mb / limitSec;
    printf("%-34s %8.1f MB/s   dd %8.1f MB/s   %5.0f %% of dd\n", what, rate, limit, 100.0 * rate / limit);
    fflush(stdout);
}

// The block-by-block copy with the program's own threads: a file feeder into
// one named queue, a mover between two queues, a queue writer to the file.
double native_copy(const std::string& in, const std::string& out) {
    auto a = std::make_shared<IQQueue>("bench-in", 10);
    auto b = std::make_shared<IQQueue>("bench-out", 10);
    auto t0 = std::chrono::steady_clock::now();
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
    double sec = seconds_since(t0);
    a->stop();
    return sec;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : ".";
    dir += "/iqfiles_bench.tmp";
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    CpxBlock* block = new_cpx_block(kSamples, 1);
    if (!block) return 1;
    block->length = kSamples;
    block->sampleRate = 1000000;
    for (uint32_t i = 0; i < kSamples; i++) block->cpx()[i] = TYPECPX{(i % 1000) / 1000.0f, -(i % 777) / 777.0f};
    printf("%u samples, files in %s\n", kSamples, dir.c_str());

    struct Kind {
        const char* name;
        const char* file;
    } kinds[] = {{"CF32", "a.cf32"}, {"CS16", "a.cs16"}};
    for (const Kind& k : kinds) {
        std::string path = dir + "/" + k.file;
        double best = 1e9;
        for (int i = 0; i < kRounds; i++) {
            auto t0 = std::chrono::steady_clock::now();
            if (!save_iq_block(block, k.file, path.c_str(), false, 1, nullptr)) return 1;
            best = std::min(best, seconds_since(t0));
        }
        double mb = file_mb(path);
        double dd = time_command("dd if=/dev/zero of='" + dir + "/dd.bin' bs=1M count=" +
                                 std::to_string(static_cast<long>(mb * 1e6 / 1048576 + 0.5)) + " 2>/dev/null");
        report((std::string("saveToFile ") + k.name).c_str(), mb, best, dd);

        best = 1e9;
        for (int i = 0; i < kRounds; i++) {
            bool clear;
            auto t0 = std::chrono::steady_clock::now();
            CpxBlock* l = load_iq_file(k.file, path.c_str(), &clear, nullptr);
            best = std::min(best, seconds_since(t0));
            if (!l || l->length != kSamples) return 1;
            free_cpx_block(l);
        }
        dd = time_command("dd if='" + path + "' of=/dev/null bs=1M 2>/dev/null");
        report((std::string("loadFromFile ") + k.name).c_str(), mb, best, dd);
    }

    std::string in = dir + "/in.cf32";
    std::rename((dir + "/a.cf32").c_str(), in.c_str());
    double mb = file_mb(in);
    double dd = time_command("dd if='" + in + "' of='" + dir + "/dd_copy.bin' bs=1M 2>/dev/null");
    double best = 1e9;
    for (int i = 0; i < kRounds; i++) best = std::min(best, native_copy(in, dir + "/out_native.cf32"));
    report("copy file>queue>queue>file (thr)", mb, best, dd);
    free_cpx_block(block);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
