// Task start-up figures: the createTask()+waitTask() round trip of a trivial
// script and the heap bytes of a fresh task after everything is installed.
//     host_bench [rounds]
// The peer figure (node's worker_threads start-up) comes from
// bench/node_worker_start.js on the same machine.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "js/jstaskset.h"

namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

std::string writeScript(const std::string& dir, const char* name, const char* text) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
}

void waitAllGone() {
    while (JSTaskSet::instance().hasTasks()) sleepMs(1);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 200;
    if (rounds < 1) rounds = 200;
    char tmpl[] = "/tmp/orv-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string trivial = writeScript(dir, "trivial.js", "var x = 1;");
    std::string idle = writeScript(dir, "idle.js", "sleep(400);");
    // The round trip as a script sees it: createTask() then waitTask().
    std::string loop = writeScript(dir, "loop.js",
                                   "var n = Number(argv(0)); var t0 = timestamp();"
                                   "for (var i = 0; i < n; i++) waitTask(createTask('trivial.js'));"
                                   "print('script mean ms ', (timestamp() - t0) / n);");
    JSTaskSet& set = JSTaskSet::instance();

    // Warm-up (first heap, page faults).
    for (int i = 0; i < 5; i++) set.createTask("task", trivial.c_str(), {}, nullptr, nullptr, true);
    waitAllGone();

    // Native: what createTask() and waitTask() do, timed precisely.
    std::vector<double> create, roundTrip;
    for (int i = 0; i < rounds; i++) {
        auto t0 = std::chrono::steady_clock::now();
        int64_t id = set.createTask("task", trivial.c_str(), {}, nullptr, nullptr, true);
        create.push_back(msSince(t0));
        while (set.isTaskRunning(id)) sleepMs(2);  // waitTask()
        roundTrip.push_back(msSince(t0));
    }
    waitAllGone();

    // Script level: 200 round trips inside a task, timed by timestamp().
    set.createTask("boot", loop.c_str(), {std::to_string(rounds)}, nullptr, nullptr, true);
    waitAllGone();

    // Heap of a fresh task: read while it sleeps (sleep() collects first).
    std::vector<double> heap;
    for (int i = 0; i < 5; i++) {
        int64_t id = set.createTask("task", idle.c_str(), {}, nullptr, nullptr, true);
        TaskDescriptor* d = nullptr;
        for (int k = 0; k < 1000; k++) {
            d = set.getTaskDescriptor(id);
            if (d && d->state == TASK_SLEEPING) break;
            delete d;
            d = nullptr;
            sleepMs(1);
        }
        if (d) heap.push_back(static_cast<double>(d->totalAllocated));
        delete d;
        waitAllGone();
    }

    printf("rounds                         %d\n", rounds);
    printf("createTask() median            %.3f ms (p90 %.3f ms)\n", median(create), percentile(create, 0.9));
    printf("createTask()+waitTask() median %.3f ms (p90 %.3f ms, min %.3f ms)\n", median(roundTrip),
           percentile(roundTrip, 0.9), *std::min_element(roundTrip.begin(), roundTrip.end()));
    printf("fresh task heap                %.0f bytes (%.1f KiB)\n", median(heap), median(heap) / 1024);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
