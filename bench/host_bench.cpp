// Task start-up: the createTask()+waitTask() round trip of a trivial script
// and the heap of a fresh task, beside anchors of the same run:
//   - node's worker_threads start+exit of the same trivial script
//     (bench/node_worker_start.js, when node is installed);
//   - a bare std::thread start and join, the floor of any thread per task;
//   - the heap of a bare engine with nothing installed, counted as the task's
//     sandbox counts (bytes asked of the allocator);
//   - a plain script loop in a task (whose engine looks at the task's stop
//     between instructions) against the same loop in a bare engine heap;
//   - a kill until the task is gone: of a task in an endless SQLite
//     statement, and of one that calls it again and again in a loop that
//     catches what the call throws, against the kill of a plain endless
//     script loop (the tests only tell a kill that ends these from one that
//     does not).
//     host_bench [rounds, default 200; node's workers: at most 40]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "benchtable.h"
#include "benchtiming.h"
#include "duktape.h"
#include "js/jstaskset.h"
#include "js/sharedmapstore.h"

namespace {

using bench::Clock;

double msSince(Clock::time_point t0) { return bench::secondsSince(t0) * 1e3; }

std::string writeScript(const std::string& dir, const char* name, const char* text) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
}

void waitAllGone() {
    while (JSTaskSet::instance().hasTasks()) sleepMs(1);
}

// Kills of a task running the script, each once it has run for 50 ms: the
// milliseconds from the kill until the task set is empty, looked at every
// 100 us.
std::vector<double> killTimes(const std::string& script, int rounds) {
    std::vector<double> out;
    JSTaskSet& set = JSTaskSet::instance();
    for (int i = 0; i < rounds; i++) {
        int64_t id = set.createTask("task", script.c_str(), {}, nullptr, nullptr, true);
        sleepMs(50);
        auto t0 = Clock::now();
        set.killTask(id);
        while (set.hasTasks()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        out.push_back(msSince(t0));
    }
    return out;
}

// ---- bare engine heap: bytes asked of the allocator, as the sandbox counts ----

struct Counted {
    size_t used = 0;
};

void* countedAlloc(void* udata, duk_size_t size) {
    if (size == 0) return nullptr;
    auto* raw = static_cast<size_t*>(malloc(size + sizeof(size_t)));
    if (!raw) return nullptr;
    *raw = size;
    static_cast<Counted*>(udata)->used += size;
    return raw + 1;
}

void countedFree(void* udata, void* ptr) {
    if (!ptr) return;
    size_t* raw = static_cast<size_t*>(ptr) - 1;
    static_cast<Counted*>(udata)->used -= *raw;
    free(raw);
}

void* countedRealloc(void* udata, void* ptr, duk_size_t size) {
    if (!ptr) return countedAlloc(udata, size);
    if (size == 0) {
        countedFree(udata, ptr);
        return nullptr;
    }
    size_t* raw = static_cast<size_t*>(ptr) - 1;
    const size_t old = *raw;
    auto* grown = static_cast<size_t*>(realloc(raw, size + sizeof(size_t)));
    if (!grown) return nullptr;
    *grown = size;
    static_cast<Counted*>(udata)->used += size - old;
    return grown + 1;
}

double bareEngineHeapBytes() {
    Counted c;
    duk_context* ctx = duk_create_heap(countedAlloc, countedRealloc, countedFree, &c, nullptr);
    if (!ctx) return 0;
    duk_peval_string_noresult(ctx, "var x = 1;");
    duk_gc(ctx, 0);
    duk_gc(ctx, 0);
    const double used = static_cast<double>(c.used);
    duk_destroy_heap(ctx);
    return used;
}

// ---- a plain script loop: in a task and in a bare engine heap ----

// Iterations of the loop; it keeps the engine's executor busy for a while
// without calling anything native.
constexpr int kLoopIterations = 50000000;
#define ORV_LOOP_SCRIPT "(function (n) { var s = 0; for (var i = 0; i < n; i++) { s = s ^ i; } return s; })(n);"

// Milliseconds one run of the loop takes in a bare heap (the best of `runs`).
double bareLoopMs(int runs) {
    duk_context* ctx = duk_create_heap_default();
    if (!ctx) return 0;
    duk_push_int(ctx, kLoopIterations);
    duk_put_global_string(ctx, "n");
    double best = 0;
    for (int r = 0; r < runs; r++) {
        auto t0 = Clock::now();
        duk_peval_string_noresult(ctx, ORV_LOOP_SCRIPT);
        const double ms = msSince(t0);
        if (r == 0 || ms < best) best = ms;
    }
    duk_destroy_heap(ctx);
    return best;
}



struct NodeFigures {
    double startMs = 0;
    double heapBytes = 0;
    std::string version;
};

double numberAfter(const std::string& text, const char* key) {
    size_t p = text.find(key);
    return p == std::string::npos ? 0 : atof(text.c_str() + p + strlen(key));
}

NodeFigures nodeWorkers(int rounds) {
    NodeFigures f;
    if (std::system("command -v node >/dev/null 2>&1") != 0) return f;
    const std::string cmd = "node '" ORV_BENCH_SOURCE_DIR "/node_worker_start.js' " + std::to_string(rounds) + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return f;
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
    fputs(out.c_str(), stderr);
    f.startMs = numberAfter(out, "median ");
    f.heapBytes = numberAfter(out, "heap used ");
    const size_t v = out.find("node v");
    if (v != std::string::npos) f.version = out.substr(v + 5, out.find(' ', v + 5) - v - 5);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 200;
    if (rounds < 1 || rounds > 100000) rounds = 200;
    char tmpl[] = "/tmp/orv-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const std::string trivial = writeScript(dir, "trivial.js", "var x = 1;");
    const std::string idle = writeScript(dir, "idle.js", "sleep(400);");
    // The round trip as a script sees it: createTask() then waitTask().
    const std::string loop = writeScript(dir, "loop.js",
                                         "var n = Number(argv(0)); var t0 = timestamp();"
                                         "for (var i = 0; i < n; i++) waitTask(createTask('trivial.js'));"
                                         "new SharedMap('host_bench').store('mean', (timestamp() - t0) / n);");
    // The same loop as a task's script; the best of its runs goes to the shared map.
    const std::string spin = writeScript(dir, "spin.js",
                                         "var n = Number(argv(0)); var best = 0;"
                                         "for (var r = 0; r < 5; r++) { var t0 = Date.now();" ORV_LOOP_SCRIPT
                                         "var ms = Date.now() - t0; if (r == 0 || ms < best) best = ms; }"
                                         "new SharedMap('host_bench').store('loop', best);");
    JSTaskSet& set = JSTaskSet::instance();

    // Warm-up (first heap, page faults).
    for (int i = 0; i < 5; i++) set.createTask("task", trivial.c_str(), {}, nullptr, nullptr, true);
    waitAllGone();

    // What createTask() and waitTask() do (waitTask looks every 2 ms), and the
    // same start looked at every 20 us, which shows the task's own time.
    std::vector<double> roundTrip, fine;
    for (int i = 0; i < rounds; i++) {
        auto t0 = Clock::now();
        int64_t id = set.createTask("task", trivial.c_str(), {}, nullptr, nullptr, true);
        while (set.isTaskRunning(id)) sleepMs(2);
        roundTrip.push_back(msSince(t0));
    }
    waitAllGone();
    for (int i = 0; i < rounds; i++) {
        auto t0 = Clock::now();
        int64_t id = set.createTask("task", trivial.c_str(), {}, nullptr, nullptr, true);
        while (set.isTaskRunning(id)) std::this_thread::sleep_for(std::chrono::microseconds(20));
        fine.push_back(msSince(t0));
    }
    waitAllGone();

    // Script level: the round trips inside a task, timed by timestamp().
    set.createTask("boot", loop.c_str(), {std::to_string(rounds)}, nullptr, nullptr, true);
    waitAllGone();
    std::string mean;
    SharedMapStore* store = shared_map_get_store("host_bench", true);
    if (store) store->get("mean", mean);


    // A plain loop in a task, then in a bare heap.
    set.createTask("task", spin.c_str(), {std::to_string(kLoopIterations)}, nullptr, nullptr, true);
    waitAllGone();
    std::string loopMs;
    if (store) store->get("loop", loopMs);
    const double bareLoop = bareLoopMs(5);

    // Kills.
#define ORV_ENDLESS_SQL "s.execSQL('with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c');"
    const std::string plainLoop = writeScript(dir, "plainloop.js", "var s = 0; while (true) s++;");
    const std::string statement =
        writeScript(dir, "statement.js", "var s = new SQLite('k'); s.open(':memory:');" ORV_ENDLESS_SQL);
    const std::string caught = writeScript(dir, "caught.js",
                                           "var s = new SQLite('k'); s.open(':memory:');"
                                           "while (true) { try {" ORV_ENDLESS_SQL "} catch (e) {} }");
#undef ORV_ENDLESS_SQL
    const int killRounds = std::min(rounds, 20);
    const double killPlain = bench::median(killTimes(plainLoop, killRounds));
    const double killStatement = bench::median(killTimes(statement, killRounds));
    const double killCaught = bench::median(killTimes(caught, killRounds));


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

    // Anchors.
    std::vector<double> threads;
    for (int i = 0; i < rounds; i++) {
        auto t0 = Clock::now();
        std::thread t([] {});
        t.join();
        threads.push_back(msSince(t0));
    }
    const double bare = bareEngineHeapBytes();
    // A node worker takes far longer to start: fewer rounds keep the run short.
    const int nodeRounds = std::min(rounds, 40);
    const NodeFigures node = nodeWorkers(nodeRounds);
    if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());

    BenchTable table("Task start-up, medians of " + std::to_string(rounds) + " (ratio = figure / anchor)");
    const std::string nodeName =
        "node " + node.version + " worker start+exit (median of " + std::to_string(nodeRounds) + ")";
    auto addNode = [&](const std::string& figure, double value) {
        if (node.startMs > 0)
            table.add(figure, value, nodeName, node.startMs, "ms");
        else
            table.addWithoutAnchor(figure, value, "ms", "node not installed");
    };
    addNode("createTask()+waitTask(), native", bench::median(roundTrip));
    if (!mean.empty()) addNode("createTask()+waitTask() in a script", atof(mean.c_str()));
    addNode("createTask() until the task is gone, looked at every 20 us", bench::median(fine));
    table.add("createTask() until the task is gone, looked at every 20 us", bench::median(fine),
              "std::thread start+join", bench::median(threads), "ms");
    table.add("fresh task heap", bench::median(heap) / 1024, "bare engine heap, nothing installed", bare / 1024, "KiB");
    if (!loopMs.empty())
        table.add("plain script loop in a task, " + std::to_string(kLoopIterations / 1000000) + "M iterations (best of 5)",
                  atof(loopMs.c_str()), "the same loop in a bare engine heap", bareLoop, "ms");
    const std::string killAnchor = "kill of a plain endless script loop (median of " + std::to_string(killRounds) + ")";
    table.add("kill of an endless SQLite statement, until the task is gone", killStatement, killAnchor, killPlain, "ms");
    table.add("kill of a loop that catches an endless statement's cancel", killCaught, killAnchor, killPlain, "ms");
    if (node.heapBytes > 0)
        table.add("fresh task heap", bench::median(heap) / 1024, "node worker heap used (V8)", node.heapBytes / 1024,
                  "KiB");
    table.print();
    return 0;
}
