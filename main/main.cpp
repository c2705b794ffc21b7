// Program entry: banner, command line, the boot task and the wait for the last task.
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cxxopts.hpp>
#include <string>

#include "base/clock.h"
#include "base/diag.h"
#include "base/standardoutput.h"
#include "js/buildinfo.h"
#include "js/childgroups.h"
#include "js/jstaskset.h"
#include "js/sourceloader.h"
#include "js/vmsystem.h"
#include "main/programsetup.h"

// The program's own file for the disk line: argument 0 when it is a path to
// an existing file; a bare name (the program was found through PATH) or a
// path that names nothing gives the executable's own link instead.
static std::string program_location(const char* argv0) {
    struct stat st;
    if (argv0 && strchr(argv0, '/') && stat(argv0, &st) == 0) return argv0;
    std::string self = getExecutablePath();
    return self.empty() && argv0 ? std::string(argv0) : self;
}

static void print_banner() {
    std::string dashes(81, '-');
    fprintf(stdout, "%s\n", dashes.c_str());
    fprintf(stdout, " Orvantis Version %s - Build : %s\n", kSourceRevision, kBuildDate);
    fprintf(stdout, " JavaScript SDR/Sat/DSP and more, by the Orvantis developers\n");
    diag_out("%s\n", dashes.c_str());
}

int main(int argc, char** argv) {
    // What every task gets, before anything can start one.
    setup_program();
    // Writes to a peer that went away must answer an error, not end the process.
    signal(SIGPIPE, SIG_IGN);
    // What System.exec starts ends with the program, also on SIGINT, SIGTERM,
    // SIGHUP and SIGQUIT.
    ChildGroups::endWithProgram();
    // Standard output's reader gone ends them too, as it ends the program.
    StandardOutput::onReaderGone(ChildGroups::endAll);
    // Once, before any thread.
    curl_global_init(CURL_GLOBAL_ALL);

    print_banner();
    VMSystem& system = VMSystem::instance();
    diag_out(" Disk free space : %.1f %% \n\n",
             100.0 - system.getUsedSpacePercent(program_location(argv[0]).c_str()));

    cxxopts::Options options("orvantis.zuruz", "JavaScript SDR/Sat/DSP and more");
    options.add_options()
        ("t,timing", "Enable timing for each running task", cxxopts::value<bool>()->default_value("false"))
        ("h,help", "Print usage")
        ("f,file", "Script to run (local single file, archive, remote URL)", cxxopts::value<std::string>())
        ("d,workdir", "working directory, default is program location ", cxxopts::value<std::string>())
        ("v,verbose", "Verbose mode", cxxopts::value<bool>()->default_value("true"))
        ("g,gps", "set GPS NMEA source port input (ex: /dev/ttyACM0), default baudrate is 9600",
         cxxopts::value<std::string>())
        ("b,baudrate", "GPS Baudrate", cxxopts::value<int>()->default_value("9600"));

    cxxopts::ParseResult result;
    try {
        result = options.parse(argc, argv);
    } catch (const std::exception& e) {
        diag_err("%s\n", e.what());
        return 1;
    }
    if (result.count("help")) {
        diag_out("%s\n", options.help().c_str());
        return StandardOutput::failed() ? 1 : 0;
    }

    diag_out(" VM starting...\n\n");
    if (result.count("timing") || result["timing"].has_default()) system.setTiming(result["timing"].as<bool>());
    if (result.count("verbose") || result["verbose"].has_default()) system.setVerbose(result["verbose"].as<bool>());

    if (result.count("workdir")) {
        std::string dir = result["workdir"].as<std::string>();
        if (!dir.empty() && chdir(dir.c_str()) != 0) {
            diag_err("Warning : could set workdir [%s]\n", dir.c_str());
        }
    }

    if (result.count("gps")) {
        std::string port = result["gps"].as<std::string>();
        int rate = 9600;
        if (!port.empty() && result["baudrate"].count() + (result["baudrate"].has_default() ? 1 : 0) > 0)
            rate = result["baudrate"].as<int>();
        system.attachGPSDevice(port.c_str(), rate);
    }

    std::string script = "boot.js";
    if (result.count("file")) {
        std::string f = result["file"].as<std::string>();
        if (!f.empty()) script = f;
    }

    JSTaskSet& tasks = JSTaskSet::instance();
    // A URL is shown without its user:password part.
    diag_out(" Loading : [%s]\n\n", redact_url(script.c_str()).c_str());
    // A boot script that cannot be started, or that fails, ends the program
    // with status 1 (once no task is left); exit() and a kill end it with 0.
    int64_t tid = tasks.createBootTask(script.c_str());
    if (tid < 0) {
        diag_err("Error : [%s] not found.\n", redact_url(script.c_str()).c_str());
        return 1;
    }
    while (tasks.hasTasks()) sleepMs(10);
    diag_out("\nNo running task, ending.\n\n");
    // Lines lost on standard output (a full disk, /dev/full) fail the run too.
    return tasks.bootTaskFailed() || StandardOutput::failed() ? 1 : 0;
}
