/*
 * Holds one process-wide function pointer that supplies heap copies of the current GPS fix.
 */
#include "satellites/gpsfixsource.h"

#include <atomic>

namespace {
std::atomic<GpsFixProvider> g_provider{nullptr};
}  // namespace

void set_gps_fix_provider(GpsFixProvider provider) { g_provider.store(provider); }

GpsFixProvider gps_fix_provider() { return g_provider.load(); }

GpsFixRecord* current_gps_fix() {
    // The pointer is loaded once, so the null check and the call use the same provider.
    GpsFixProvider p = g_provider.load();
    return p ? p() : nullptr;
}
