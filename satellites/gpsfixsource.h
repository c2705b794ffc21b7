// Where captures take the current GPS fix from. The program installs the
// provider (the system object's GPS receiver); code that stamps blocks asks
// only this, and a process without a provider has no fix.
#pragma once
#include "satellites/gpsfixrecord.h"

// A heap copy of the current fix (the caller free()s it), or null.
using GpsFixProvider = GpsFixRecord* (*)();

void set_gps_fix_provider(GpsFixProvider provider);
// The installed provider, or null.
GpsFixProvider gps_fix_provider();
// The provider's answer; null without a provider.
GpsFixRecord* current_gps_fix();
