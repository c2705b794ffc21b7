// The one way into SoapySDR's device registry: making and unmaking devices
// (an enumeration, when one is added, belongs here too). SoapySDR's registry
// (its module loading, enumeration and device cache) is not safe for two
// threads at once, so every such call of the process runs under one lock. The lock is held for the library call
// only: nothing else waits or takes another lock under it.
#pragma once
#include <SoapySDR/Device.h>

class SoapyDevices {
public:
    // SoapySDRDevice_makeStrArgs: the device for the query, or null.
    static SoapySDRDevice* make(const char* args);
    // SoapySDRDevice_unmake; nothing for null.
    static void unmake(SoapySDRDevice* device);
};
