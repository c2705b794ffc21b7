// System.exec of /bin/true as a script calls it, beside anchors of the same
// run:
//   - in a process that holds nothing else, against python3's
//     subprocess.run(["/bin/true"]) in a python that holds nothing else;
//   - beside 30 tasks that hold 100,000 objects each, against the same
//     python call in a python that holds 650 MiB of written memory.
// Each figure is the median of the means of batches of calls (a script's
// clock counts whole milliseconds), over three rounds that take turns with
// their anchor's.
//     exec_bench [calls per batch, default 20] [batches, default 15]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "benchtable.h"
#include "benchtiming.h"
#include "js/jstaskset.h"
#include "js/sharedmapstore.h"

namespace {

constexpr int kHolders = 30;
constexpr int kHeldObjects = 100000;
constexpr int kPythonHeldMiB = 650;
constexpr int kRounds = 3;

std::string writeScript(const std::string& dir, const char* name, const std::string& text) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
}

void waitAllGone() {
    while (JSTaskSet::instance().hasTasks()) sleepMs(1);
}

std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) v.push_back(atof(item.c_str()));
    return v;
}

// The median batch mean of System.exec in a task, in ms (0 when the task
// stored nothing).
double scriptExecMs(const std::string& script, int calls, int batches) {
    SharedMapStore* store = shared_map_get_store("exec_bench", true);
    if (!store) return 0;
    store->erase("means");
    JSTaskSet& set = JSTaskSet::instance();
    const int64_t id =
        set.createTask("exec", script.c_str(), {std::to_string(calls), std::to_string(batches)}, nullptr, nullptr, true);
    // The task stores its means and ends; one that failed ends without them.
    while (set.isTaskRunning(id)) sleepMs(5);
    std::string means;
    return store->get("means", means) ? bench::median(numbers(means)) : 0;
}

// The same in python3, holding `heldMiB` of written memory; 0 when python3
// could not be run.
double pythonExecMs(int calls, int batches, int heldMiB) {
    static const char* kPython =
        "import subprocess, sys, time\n"
        "n, b, held = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])\n"
        "buf = bytearray(held << 20)\n"
        "for i in range(0, len(buf), 4096): buf[i] = 1\n"
        "means = []\n"
        "for r in range(b):\n"
        "    t0 = time.perf_counter()\n"
        "    for i in range(n): subprocess.run(['/bin/true'])\n"
        "    means.append((time.perf_counter() - t0) / n * 1e3)\n"
        "print(','.join('%.4f' % m for m in means))\n";
    const std::string cmd = "python3 -c \"" + std::string(kPython) + "\" " + std::to_string(calls) + " " +
                            std::to_string(batches) + " " + std::to_string(heldMiB);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p)) out += buf;
    if (pclose(p) != 0) return 0;
    return bench::median(numbers(out));
}

}  // namespace

int main(int argc, char** argv) {
    int calls = argc > 1 ? atoi(argv[1]) : 20;
    int batches = argc > 2 ? atoi(argv[2]) : 15;
    if (calls < 1 || calls > 10000) calls = 20;
    if (batches < 1 || batches > 1000) batches = 15;
    char tmpl[] = "/tmp/orv-exec-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const std::string exec = writeScript(dir, "exec.js",
                                         "var n = Number(argv(0)), b = Number(argv(1)), means = [];"
                                         "System.exec({command: '/bin/true'});"
                                         "for (var r = 0; r < b; r++) { var t0 = timestamp();"
                                         "for (var i = 0; i < n; i++) System.exec({command: '/bin/true'});"
                                         "means.push((timestamp() - t0) / n); }"
                                         "new SharedMap('exec_bench').store('means', means.join(','));");
    const std::string holder = writeScript(dir, "holder.js",
                                           "var a = []; for (var i = 0; i < " + std::to_string(kHeldObjects) +
                                               "; i++) a.push({i: i, t: 't' + i}); sleep(3600000);");
    JSTaskSet& set = JSTaskSet::instance();

    // Each figure and its anchor take turns, so that the machine's load falls
    // on both alike; the figure of each is the median of its rounds.
    std::vector<double> alone, pythonAlone, beside, pythonHeld;
    for (int r = 0; r < kRounds; r++) {
        alone.push_back(scriptExecMs(exec, calls, batches));
        pythonAlone.push_back(pythonExecMs(calls, batches, 0));
    }

    // The holders, each asleep once it holds its objects.
    std::vector<int64_t> holders;
    for (int k = 0; k < kHolders; k++)
        holders.push_back(set.createTask("holder", holder.c_str(), {}, nullptr, nullptr, true));
    for (int64_t id : holders) {
        for (;;) {
            TaskDescriptor* d = set.getTaskDescriptor(id);
            const bool asleep = d && d->state == TASK_SLEEPING;
            delete d;
            if (asleep) break;
            sleepMs(5);
        }
    }
    for (int r = 0; r < kRounds; r++) {
        beside.push_back(scriptExecMs(exec, calls, batches));
        pythonHeld.push_back(pythonExecMs(calls, batches, kPythonHeldMiB));
    }
    for (int64_t id : holders) set.killTask(id);
    waitAllGone();
    if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());

    BenchTable table("System.exec of /bin/true, medians of " + std::to_string(kRounds) + " rounds of " +
                     std::to_string(batches) + " batch means of " + std::to_string(calls) +
                     " calls (ratio = figure / anchor)");
    auto add = [&](const std::string& figure, double value, const std::string& anchor, double anchorValue) {
        if (anchorValue > 0)
            table.add(figure, value, anchor, anchorValue, "ms");
        else
            table.addWithoutAnchor(figure, value, "ms", "python3 could not be run");
    };
    add("System.exec in a script, nothing else held", bench::median(alone),
        "python3 subprocess.run, nothing else held", bench::median(pythonAlone));
    add("System.exec in a script beside " + std::to_string(kHolders) + " tasks of " + std::to_string(kHeldObjects) +
            " objects",
        bench::median(beside), "python3 subprocess.run holding " + std::to_string(kPythonHeldMiB) + " MiB written",
        bench::median(pythonHeld));
    table.print();
    return 0;
}
