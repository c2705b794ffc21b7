/*
 * Makes and unmakes SoapySDR devices, with every call taking one process-wide mutex.
 */
#include "radio/soapydevices.h"

#include <mutex>

namespace {

std::mutex& registry_lock() {
    // The mutex is never destroyed, so calls made during exit still find it.
    static std::mutex* lock = new std::mutex();  // kept until the process ends
    return *lock;
}

}  // namespace

SoapySDRDevice* SoapyDevices::make(const char* args) {
    std::lock_guard<std::mutex> lock(registry_lock());
    // Null args are passed on as an empty string.
    return SoapySDRDevice_makeStrArgs(args ? args : "");
}

void SoapyDevices::unmake(SoapySDRDevice* device) {
    if (!device) return;
    std::lock_guard<std::mutex> lock(registry_lock());
    SoapySDRDevice_unmake(device);
}
