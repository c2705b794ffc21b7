/*
 * Points SoapySDR at tests/simradio relative to the running executable's folder, and at an empty
 * root folder made under /tmp.
 */
#include "testradio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace bench {

void useTestRadio() {
    if (!getenv("SOAPY_SDR_PLUGIN_PATH")) {
        char exe[4096];
        // readlink writes no terminator, so one byte is kept for the one set below.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        if (n > 0) {
            exe[n] = '\0';
            std::string dir(exe);
            dir = dir.substr(0, dir.rfind('/'));
            setenv("SOAPY_SDR_PLUGIN_PATH", (dir + "/../tests/simradio").c_str(), 1);
        }
    }
    if (!getenv("SOAPY_SDR_ROOT")) {
        mkdir("/tmp/orv-empty-soapy-root", 0755);
        setenv("SOAPY_SDR_ROOT", "/tmp/orv-empty-soapy-root", 1);
    }
}

}  // namespace bench
