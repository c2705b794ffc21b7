// The program's allocator against the C library's, each measured in the
// program itself (scripts run by the built program, figures taken from what
// they print and from its resident memory), runs of each kind taking turns:
//   - engine values of 8 and 16 MiB made and dropped in a loop (typed arrays
//     filled by getSamples, 60 each), IO.fread of a 6 MB file 30 times, and
//     JSON.stringify of about 6 MB, against the C library's defaults;
//   - a DSP loop of 4 k- and 64 k-sample blocks (a part, a shift and a
//     filter a block), against the defaults and the previous settings;
//   - a burst of 40 tasks of 100,000 objects each, and task churn
//     (createTask+waitTask in a script), against the C library with the
//     settings the program had before (no fast bins, fixed trim and map
//     thresholds: GLIBC_TUNABLES) and with its defaults;
//   - the resident memory 5 s after the last task of a burst has ended,
//     beside the memory before the burst: 64 tasks of 15,000 objects, 40 of
//     100,000 objects, 40 that each held ten written 2 MB IQData blocks;
//   - the peak resident memory of 1 and of 4 tasks at once that grow an
//     array to their heap's limit (a.push until the catch), and the time
//     they take, against the C library's defaults.
// The anchor program, orvantis_libc, is the program built without jemalloc.
// With a second argument, the program it names (another build, say of an
// earlier commit) runs every case too, as one more anchor.
//     alloc_bench [runs, default 3] [other program]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "benchtable.h"
#include "benchtiming.h"

namespace {

// The previous settings of the program, as the C library's tunables.
const char* kPreviousTunables =
    "GLIBC_TUNABLES=glibc.malloc.mxfast=0:glibc.malloc.trim_threshold=4194304:glibc.malloc.mmap_threshold=33554432";

std::string g_dir;

std::string programDir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    std::string p(buf);
    return p.substr(0, p.rfind('/'));
}

void writeFile(const char* name, const std::string& text) { std::ofstream(g_dir + "/" + name) << text; }

// A line of the process's status: "VmRSS" (resident now) or "VmHWM" (its peak).
long statusKiB(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0) return atol(line.c_str() + key.size() + 1);
    return -1;
}

// What one run of the program printed: the figures of its "fig NAME VALUE"
// lines, and its resident memory and its peak so far (MiB) at each "mark
// NAME" line.
struct Run {
    std::map<std::string, double> figures;
    std::map<std::string, double> marks;
    std::map<std::string, double> peaks;
    bool ok = false;
};

// Runs the script file `script` as the boot script in the bench folder, with
// `args` as the texts of its ARGS (with `env`, "NAME=VALUE" or empty),
// reading its output line by line; the run ends at the line "mark done" (the
// program is then killed) or at the program's end.
Run runProgram(const std::string& program, const char* env, const std::string& script,
               const std::vector<std::string>& args) {
    Run run;
    std::string head = "var ARGS = [";
    for (size_t i = 0; i < args.size(); i++) head += (i ? ", '" : "'") + args[i] + "'";
    head += "];\n";
    std::ifstream in(g_dir + "/" + script);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    writeFile("case.js", head + body);
    int out[2];
    if (pipe(out) != 0) return run;
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(g_dir.c_str()) != 0) _exit(127);
        if (env && *env) putenv(const_cast<char*>(env));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        argv.push_back(const_cast<char*>("-f"));
        argv.push_back(const_cast<char*>("case.js"));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[1024];
    bool done = false;
    while (!done && f && fgets(line, sizeof(line), f)) {
        // A task's line comes after the prompt of its task ("(boot:0)> ").
        const char* fig = strstr(line, "fig ");
        const char* mark = strstr(line, "mark ");
        char name[256];
        double value;
        if (fig && sscanf(fig, "fig %255s %lf", name, &value) == 2) {
            run.figures[name] = value;
        } else if (mark && sscanf(mark, "mark %255s", name) == 1) {
            run.marks[name] = statusKiB(pid, "VmRSS") / 1024.0;
            run.peaks[name] = statusKiB(pid, "VmHWM") / 1024.0;
            done = strcmp(name, "done") == 0;
        }
    }
    if (done) kill(pid, SIGKILL);
    if (f) fclose(f);
    int status = 0;
    waitpid(pid, &status, 0);
    run.ok = done || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return run;
}

struct Variant {
    std::string name;
    std::string program;
    const char* env;
};

// Each figure of each variant over the runs.
using Figures = std::map<std::string, std::vector<double>>;

void collect(const Run& r, Figures& into) {
    if (!r.ok) return;
    for (const auto& f : r.figures) into[f.first].push_back(f.second);
    for (const auto& m : r.marks) into["rss_" + m.first].push_back(m.second);
    for (const auto& m : r.peaks) into["peak_" + m.first].push_back(m.second);
}

double med(Figures& f, const std::string& key) {
    auto it = f.find(key);
    return it == f.end() || it->second.empty() ? 0 : bench::median(it->second);
}

const char* kBigValues =
    "var n = Number(ARGS[0]) * 131072;\n"  // samples of 8 bytes
    "var iq = new IQData(); iq.setLength(n);\n"
    "var best = 0;\n"
    "for (var r = 0; r < 2; r++) {\n"
    "  var t0 = timestamp();\n"
    "  for (var i = 0; i < 60; i++) { var a = new Float32Array(2 * n); iq.getSamples(0, a); a = null; }\n"
    "  var ms = timestamp() - t0; if (r == 0 || ms < best) best = ms;\n"
    "}\n"
    "print('fig ms ' + best);\n";

const char* kFread =
    "var best = 0;\n"
    "for (var r = 0; r < 2; r++) {\n"
    "  var t0 = timestamp();\n"
    "  for (var i = 0; i < 30; i++) { var s = IO.fread('big.bin'); s = null; }\n"
    "  var ms = timestamp() - t0; if (r == 0 || ms < best) best = ms;\n"
    "}\n"
    "print('fig ms ' + best);\n";

const char* kStringify =
    "var o = []; for (var i = 0; i < 60000; i++) o.push({k: i, text: 'abcdefghijklmnopqrstuvwxyz0123456789' + i});\n"
    "var best = 0;\n"
    "for (var r = 0; r < 3; r++) {\n"
    "  var t0 = timestamp();\n"
    "  for (var i = 0; i < 10; i++) { var s = JSON.stringify(o); s = null; }\n"
    "  var ms = timestamp() - t0; if (r == 0 || ms < best) best = ms;\n"
    "}\n"
    "print('fig ms ' + best);\n";

const char* kDsp =
    "var n = Number(ARGS[0]); var total = 16 * 1048576;\n"
    "var src = new IQData(); src.setLength(n); src.setSampleRate(2000000);\n"
    "src.freqShift(250000);\n"
    "var best = 0;\n"
    "for (var r = 0; r < 2; r++) {\n"
    "  var t0 = timestamp();\n"
    "  for (var done = 0; done < total; done += n) {\n"
    "    var b = src.part(0, n); b.freqShift(1000); var f = DSP.filter(b, 20000, 8, 0); b = null; f = null;\n"
    "  }\n"
    "  var ms = timestamp() - t0; if (r == 0 || ms < best) best = ms;\n"
    "}\n"
    "print('fig ms ' + best);\n";

// A burst: ARGS[0] tasks of the worker ARGS[1]; marks before and 5 s after it.
const char* kBurst =
    "var count = Number(ARGS[0]); var worker = ARGS[1];\n"
    "print('mark before');\n"
    "var t0 = timestamp(); var ids = [];\n"
    "for (var k = 0; k < count; k++) ids.push(createTask(worker));\n"
    "for (var k = 0; k < ids.length; k++) waitTask(ids[k]);\n"
    "print('fig ms ' + (timestamp() - t0));\n"
    "print('mark ended');\n"
    "sleep(5000);\n"
    "print('mark done');\n"
    "sleep(60000);\n";

// ARGS[0] tasks at once, each growing an array to its heap's limit.
const char* kGrowth =
    "var count = Number(ARGS[0]); var t0 = timestamp(); var ids = [];\n"
    "for (var k = 0; k < count; k++) ids.push(createTask('growarray.js'));\n"
    "for (var k = 0; k < ids.length; k++) waitTask(ids[k]);\n"
    "print('fig ms ' + (timestamp() - t0));\n"
    "print('mark done');\n";

const char* kChurn =
    "var n = Number(ARGS[0]); var best = 0;\n"
    "for (var r = 0; r < 3; r++) {\n"
    "  var t0 = timestamp();\n"
    "  for (var i = 0; i < n; i++) waitTask(createTask('trivial.js'));\n"
    "  var perS = n * 1000 / (timestamp() - t0); if (perS > best) best = perS;\n"
    "}\n"
    "print('fig perS ' + best);\n";

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 3;
    if (runs < 1 || runs > 100) runs = 3;
    const std::string here = programDir();
    std::vector<Variant> variants = {
        {"jemalloc", here + "/../orvantis", ""},
        {"defaults", here + "/orvantis_libc", ""},
        {"previous", here + "/orvantis_libc", kPreviousTunables},
    };
    if (argc > 2) variants.push_back({argv[2], argv[2], ""});
    for (const Variant& v : variants)
        if (access(v.program.c_str(), X_OK) != 0) {
            fprintf(stderr, "alloc_bench: %s not found (build the program and orvantis_libc)\n", v.program.c_str());
            return 1;
        }
    char tmpl[] = "/tmp/orv-alloc-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    writeFile("bigvalues.js", kBigValues);
    writeFile("fread.js", kFread);
    writeFile("stringify.js", kStringify);
    writeFile("dsp.js", kDsp);
    writeFile("burst.js", kBurst);
    writeFile("churn.js", kChurn);
    writeFile("growth.js", kGrowth);
    writeFile("growarray.js", "var a = []; try { for (;;) a.push(a.length); } catch (e) {}");
    writeFile("trivial.js", "var x = 1;");
    writeFile("objects100k.js", "var a = []; for (var i = 0; i < 100000; i++) a.push({i: i, t: 't' + i});");
    writeFile("objects15k.js", "var a = []; for (var i = 0; i < 15000; i++) a.push({i: i, t: 't' + i});");
    writeFile("iqblocks.js",
              "var buf = new Float32Array(524288); for (var i = 0; i < buf.length; i++) buf[i] = (i % 7) * 0.1;\n"
              "var held = []; for (var k = 0; k < 10; k++) { var b = new IQData(); b.setLength(262144);"
              " b.setSamples(0, buf); held.push(b); }\n");
    writeFile("big.bin", std::string(6 * 1000 * 1000, 'x'));

    struct Case {
        std::string key;
        std::string script;
        std::vector<std::string> args;
        std::vector<int> variants;  // indexes into `variants`
    };
    std::vector<Case> cases = {
        {"values8", "bigvalues.js", {"8"}, {0, 1}},
        {"values16", "bigvalues.js", {"16"}, {0, 1}},
        {"fread", "fread.js", {}, {0, 1}},
        {"stringify", "stringify.js", {}, {0, 1}},
        {"dsp4k", "dsp.js", {"4096"}, {0, 1, 2}},
        {"dsp64k", "dsp.js", {"65536"}, {0, 1, 2}},
        {"burst100k", "burst.js", {"40", "objects100k.js"}, {0, 1, 2}},
        {"churn", "churn.js", {"200"}, {0, 1, 2}},
        {"burst15k", "burst.js", {"64", "objects15k.js"}, {0, 1, 2}},
        {"iqblocks", "burst.js", {"40", "iqblocks.js"}, {0, 1, 2}},
        {"growth1", "growth.js", {"1"}, {0, 1}},
        {"growth4", "growth.js", {"4"}, {0, 1}},
    };
    // results[case][variant]
    std::map<std::string, std::vector<Figures>> results;
    for (Case& c : cases) {
        results[c.key].resize(variants.size());
        if (variants.size() > 3) c.variants.push_back(3);
    }
    for (int r = 0; r < runs; r++) {
        for (const Case& c : cases) {
            // Each run starts with another variant, so that none always runs
            // after the same neighbour.
            const size_t n = c.variants.size();
            for (size_t k = 0; k < n; k++) {
                const int v = c.variants[(k + static_cast<size_t>(r)) % n];
                collect(runProgram(variants[v].program, variants[v].env, c.script, c.args), results[c.key][v]);
            }
        }
        fprintf(stderr, "alloc_bench: run %d of %d done\n", r + 1, runs);
    }
    if (std::system(("rm -rf '" + g_dir + "'").c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_dir.c_str());

    BenchTable table("The program on jemalloc against the C library's allocator, medians of " + std::to_string(runs) +
                     " runs (ratio = figure / anchor)");
    auto row = [&](const std::string& key, int anchor, const std::string& figure, const std::string& anchorName,
                   const std::string& what, const char* unit) {
        auto& f = results[key];
        table.add(figure, med(f[0], what), anchorName, med(f[anchor], what), unit);
    };
    const std::string defaults = "the same on the C library's defaults";
    const std::string previous = "the same on the C library with the previous settings";
    row("values8", 1, "8 MiB typed arrays filled by getSamples, 60 (best of 2)", defaults, "ms", "ms");
    row("values16", 1, "16 MiB typed arrays filled by getSamples, 60 (best of 2)", defaults, "ms", "ms");
    row("fread", 1, "IO.fread of a 6 MB file, 30 (best of 2)", defaults, "ms", "ms");
    row("stringify", 1, "JSON.stringify of about 6 MB, 10 (best of 3)", defaults, "ms", "ms");
    for (int anchor : {1, 2}) {
        const std::string& name = anchor == 1 ? defaults : previous;
        row("dsp4k", anchor, "16 Mi samples in 4 k-sample blocks: part, shift, DSP.filter (best of 2)", name, "ms",
            "ms");
        row("dsp64k", anchor, "16 Mi samples in 64 k-sample blocks: part, shift, DSP.filter (best of 2)", name, "ms",
            "ms");
    }
    row("burst100k", 2, "burst of 40 tasks of 100,000 objects, until the last has ended", previous, "ms", "ms");
    row("burst100k", 1, "burst of 40 tasks of 100,000 objects, until the last has ended", defaults, "ms", "ms");
    row("churn", 2, "task churn in a script, createTask()+waitTask() (best of 3)", previous, "perS", "tasks/s");
    row("churn", 1, "task churn in a script, createTask()+waitTask() (best of 3)", defaults, "perS", "tasks/s");
    if (variants.size() > 3) {
        const std::string other = "the same on " + variants[3].name;
        const char* timed[][2] = {{"values8", "8 MiB typed arrays filled by getSamples, 60 (best of 2)"},
                                  {"values16", "16 MiB typed arrays filled by getSamples, 60 (best of 2)"},
                                  {"fread", "IO.fread of a 6 MB file, 30 (best of 2)"},
                                  {"stringify", "JSON.stringify of about 6 MB, 10 (best of 3)"},
                                  {"dsp4k", "16 Mi samples in 4 k-sample blocks (best of 2)"},
                                  {"dsp64k", "16 Mi samples in 64 k-sample blocks (best of 2)"},
                                  {"burst100k", "burst of 40 tasks of 100,000 objects"},
                                  {"growth1", "1 task growing an array to its heap's limit"},
                                  {"growth4", "4 tasks growing an array to their heap's limit"}};
        for (const auto& t : timed) row(t[0], 3, t[1], other, "ms", "ms");
        row("churn", 3, "task churn in a script (best of 3)", other, "perS", "tasks/s");
    }
    struct Memory {
        const char* key;
        const char* what;
    };
    const Memory memory[] = {{"burst15k", "64 tasks of 15,000 objects"},
                             {"burst100k", "40 tasks of 100,000 objects"},
                             {"iqblocks", "40 tasks that each held ten written 2 MB IQData"}};
    for (const Memory& m : memory) {
        auto& f = results[m.key];
        const std::string after = std::string("resident memory 5 s after ") + m.what + " ended";
        table.add(after, med(f[0], "rss_done"), "resident memory before them", med(f[0], "rss_before"), "MiB");
        table.add(after, med(f[0], "rss_done"), "the same on the C library with the previous settings",
                  med(f[2], "rss_done"), "MiB");
        table.add(after, med(f[0], "rss_done"), "the same on the C library's defaults", med(f[1], "rss_done"), "MiB");
        if (variants.size() > 3)
            table.add(after, med(f[0], "rss_done"), "the same on " + variants[3].name, med(f[3], "rss_done"), "MiB");
    }
    const Memory growth[] = {{"growth1", "1 task growing an array to its heap's limit"},
                             {"growth4", "4 tasks at once growing an array to their heap's limit"}};
    for (const Memory& m : growth) {
        auto& f = results[m.key];
        const std::string what = m.what;
        table.add(what + ", until the last has ended", med(f[0], "ms"), defaults, med(f[1], "ms"), "ms");
        table.add("peak resident memory of " + what, med(f[0], "peak_done"), defaults, med(f[1], "peak_done"), "MiB");
        if (variants.size() > 3)
            table.add("peak resident memory of " + what, med(f[0], "peak_done"), "the same on " + variants[3].name,
                      med(f[3], "peak_done"), "MiB");
    }
    table.print();
    return 0;
}
