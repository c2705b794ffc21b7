/*
 * Handles instrument-server lines. abort() only logs. A line starting with ":SENSE:FREQUENCY:FIX "
 * is split at the first space after that prefix, and both parts are logged.
 */
#include "radio/spectrumcommand.h"

#include <cstdio>

#include "base/diag.h"

void SpectrumCommand::abort() {
    diag_out("%s\n", "virtual void SpectrumCommand::abort()");
}

void SpectrumCommand::handleLine(std::string line) {
    static const std::string prefix = ":SENSE:FREQUENCY:FIX ";
    if (line.compare(0, prefix.size(), prefix) != 0) return;
    const std::string rest = line.substr(prefix.size());
    const size_t space = rest.find(' ');
    // A line with no second field, or with a second space straight after the prefix, is ignored.
    // Example: ":SENSE:FREQUENCY:FIX 100 200" logs [100] [200].
    if (space == std::string::npos || space == 0) return;
    diag_out(":SENSE:FREQUENCY:FIX [%s] [%s]\n", rest.substr(0, space).c_str(), rest.substr(space + 1).c_str());
}
