// Plug-in loads, run by the program itself on a script, beside anchors of
// the same run:
//   - 1,000 loadPluginLib of the test plug-in, loaded already, against 50
//     task starts (createTask()+waitTask() of a trivial script);
//   - 8 tasks that load it 10 times at once, its code taking 10 ms a load
//     (TESTPLUGIN_NAME_MS), against one task alone;
//   - each of these of the program against the same of other builds of it
//     named on the command line (an older commit's build/orvantis).
//     plugin_bench [other program ...]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "benchtable.h"

namespace {

// Runs the program from dir on a script, with env as a leading variable assignment, drops its
// standard error and returns its whole standard output, read in 64 KiB pieces; an empty string if
// popen fails.
std::string run(const std::string& dir, const std::string& program, const std::string& script, const char* env) {
    const std::string command = "cd '" + dir + "' && " + env + " '" + program + "' -f " + script + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The numbers after "(boot:0)> key ".
std::vector<double> values(const std::string& out, const std::string& key) {
    // Parses numbers after the first occurrence of the mark until strtod consumes nothing, e.g.
    // "(boot:0)> costs 1000 12.5 340" with key "costs" gives {1000, 12.5, 340}; no mark gives an
    // empty list.
    std::vector<double> found;
    const std::string mark = "(boot:0)> " + key + " ";
    const size_t at = out.find(mark);
    if (at == std::string::npos) return found;
    const char* p = out.c_str() + at + mark.size();
    char* end = nullptr;
    for (double v = strtod(p, &end); end != p; v = strtod(p, &end)) {
        found.push_back(v);
        p = end;
    }
    return found;
}

struct Figures {
    // -1 marks a figure the script's output did not provide.
    double loads = -1, starts = -1, alone = -1, together = -1;
};

Figures measure(const std::string& dir, const std::string& program) {
    Figures f;
    std::vector<double> costs = values(run(dir, program, "costs.js", ""), "costs");
    // Accepted only with three numbers and all 1,000 loads reporting success.
    if (costs.size() == 3 && costs[0] == 1000) {
        f.loads = costs[1];
        f.starts = costs[2];
    }
    std::vector<double> at = values(run(dir, program, "together.js", "TESTPLUGIN_NAME_MS=10"), "together");
    if (at.size() == 2) {
        f.alone = at[0];
        f.together = at[1];
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    char self[4096];
    // readlink writes no terminating zero, so n bounds the path; the program under test is looked
    // for one directory above this executable.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return 1;
    const std::string benchDir = std::string(self, static_cast<size_t>(n)).substr(0, std::string(self, n).rfind('/'));
    const std::string program = benchDir + "/../orvantis";
    const std::string plugin = ORV_BENCH_PLUGIN_DIR "/libtestplugin.so";
    // mkdtemp replaces the six X characters and creates the directory.
    char dirTemplate[] = "/tmp/plugin_bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    // The scripts load the plug-in from "plugins/" relative to dir, which run enters before
    // starting the program.
    if (system(("mkdir -p '" + dir + "/plugins' && cp '" + plugin + "' '" + dir + "/plugins/'").c_str()) != 0) {
        fprintf(stderr, "plugin_bench: cannot copy %s\n", plugin.c_str());
        return 1;
    }
    std::ofstream(dir + "/empty.js") << "var x = 1;\n";
    // One load before the timer makes each of the 1,000 timed loads hit the already loaded
    // plug-in.
    std::ofstream(dir + "/costs.js")
        << "loadPluginLib(\"plugins/\", \"libtestplugin\");\n"
           "var t0 = timestamp(), ok = 0;\n"
           "for (var i = 0; i < 1000; i++) if (loadPluginLib(\"plugins/\", \"libtestplugin\")) ok++;\n"
           "var loads = timestamp() - t0;\n"
           "t0 = timestamp();\n"
           "for (var i = 0; i < 50; i++) waitTask(createTask(\"empty.js\"));\n"
           "print(\"costs \" + ok + \" \" + loads + \" \" + (timestamp() - t0));\n";
    // With an argument the task first waits for a "gate" message, so gated tasks start loading
    // only when released; alone, it loads at once.
    std::ofstream(dir + "/loader.js") << "if (argc() > 0) MBoxPopWait(\"gate\", 60000);\n"
                                         "for (var i = 0; i < 10; i++) loadPluginLib(\"plugins/\", \"libtestplugin\");\n";
    // The eight tasks are created before the timer starts, so the together time covers releasing
    // them and waiting for all to finish.
    std::ofstream(dir + "/together.js") << "MBoxCreate(\"gate\");\n"
                                           "var t0 = timestamp();\n"
                                           "waitTask(createTask(\"loader.js\"));\n"
                                           "var alone = timestamp() - t0, ids = [];\n"
                                           "for (var i = 0; i < 8; i++) ids.push(createTask(\"loader.js\", \"gated\"));\n"
                                           "t0 = timestamp();\n"
                                           "for (var i = 0; i < 8; i++) MBoxPost(\"gate\", \"go\");\n"
                                           "for (var i = 0; i < 8; i++) waitTask(ids[i]);\n"
                                           "print(\"together \" + alone + \" \" + (timestamp() - t0));\n";
    // this build comes first, so figures[0] is the reference for the comparison rows.
    std::vector<std::string> programs = {program};
    for (int i = 1; i < argc; i++) programs.push_back(argv[i]);
    std::vector<Figures> figures;
    for (const std::string& p : programs) figures.push_back(measure(dir, p));
    BenchTable table("plug-in loads");
    for (size_t i = 0; i < programs.size(); i++) {
        const std::string who = i == 0 ? "this build" : programs[i];
        const Figures& f = figures[i];
        table.add("1,000 loads of a loaded plug-in (" + who + ")", f.loads, "50 task starts, same program", f.starts,
                  "ms");
        table.add("8 tasks at once, 10 loads each, 10 ms of plug-in code a load (" + who + ")", f.together,
                  "one task alone", f.alone, "ms");
        // Comparison rows are only added for other builds, each putting this build's figure
        // against theirs.
        if (i == 0) continue;
        table.add("1,000 loads of a loaded plug-in (this build)", figures[0].loads, "the same of " + who, f.loads,
                  "ms");
        table.add("8 tasks at once (this build)", figures[0].together, "the same of " + who, f.together, "ms");
    }
    table.print();
    system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
