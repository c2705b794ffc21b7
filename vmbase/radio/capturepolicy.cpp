/*
 * Holds the capture size limit and the GPS stamping of capture blocks, reading memory size and the
 * current fix anew on each call.
 */
#include "radio/capturepolicy.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "sampledata/typecpx.h"
#include "satellites/gpsfixsource.h"

uint64_t CapturePolicy::maxCaptureSamples() {
    // A quarter of the machine's memory in complex float samples, and never
    // more than 2^28 samples (2 GiB).
    uint64_t limit = 1ull << 28;
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    // When sysconf fails the 2^28 cap stands; 4 GiB of memory gives 1 GiB, 2^27 samples.
    if (pages > 0 && pageSize > 0) {
        uint64_t bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4;
        limit = std::min<uint64_t>(limit, bytes / sizeof(TYPECPX));
    }
    return limit;
}

void CapturePolicy::stampGps(CpxBlock* block) {
    GpsFixRecord* fix = current_gps_fix();
    // Only a record that reports a fix is copied.
    if (fix && block && fix->fix) {
        block->gpsFix = 1;
        block->latitude = fix->latitude;
        block->longitude = fix->longitude;
        block->altitude = fix->altitude;
    }
    free(fix);
}
