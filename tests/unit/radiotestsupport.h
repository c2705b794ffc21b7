// Radio helpers shared by the unit tests: a device of the test's own with
// every operation stubbed, the counter signal of the test radio, and a unit
// of the test radio opened with its hub.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "radio/radiodevice.h"
#include "radio/radiodevicefactory.h"
#include "radio/soapyradio.h"
#include "radio/streamhub.h"
#include "radio/streamhubregistry.h"
#include "testsupport.h"

// A device that has no hardware: ranges and gains are 0, setters refuse and
// captures answer nothing. Tests override what they look at.
class StubDevice : public RadioDevice {
public:
    StubDevice(const char* hw, const char* serial, uint64_t rate = 0, int64_t freq = 0) {
        m_hardwareName = hw ? strdup(hw) : nullptr;
        m_serial = serial ? strdup(serial) : nullptr;
        m_rxSampleRate = rate;
        m_rxCenterFreq = freq;
    }
    bool isValid() override { return true; }
    int64_t getMinRxFreq() override { return 0; }
    int64_t getMaxRxFreq() override { return 0; }
    double getMinGain(int) override { return 0; }
    double getMaxGain(int) override { return 0; }
    double setGain(int, double) override { return 0; }
    double getGain() override { return 0; }
    bool setRxSampleRate(uint64_t) override { return false; }
    int setRxCenterFreq(int64_t) override { return 0; }
    CpxBlock* capture(uint32_t, const StopPredicate& = StopPredicate()) override { return nullptr; }
    CpxBlock* captureAllChannels(uint32_t) override { return nullptr; }
    CS16Block* captureCS16(tune_request, CS16Block*) override { return nullptr; }
    void* captureReserved() override { return nullptr; }
};

// The test radio's counter signal: sample k carries I = k mod 32768 and
// Q = k / 32768, in float (CF32) or 16-bit pairs (CS16).
inline uint64_t counterOf(float i, float q) {
    return static_cast<uint64_t>(i) + 32768ull * static_cast<uint64_t>(q);
}
inline uint64_t counterOf(const TYPECPX& s) { return counterOf(s.re, s.im); }
inline uint64_t counterOf(const int16_t* pair) {
    return static_cast<uint64_t>(pair[0]) + 32768ull * static_cast<uint64_t>(pair[1]);
}

// Whether the block's samples count up by one; *first is its first index.
inline bool countsUp(const CpxBlock* b, uint64_t* first) {
    *first = counterOf(b->cpx()[0]);
    for (uint32_t i = 1; i < b->length; i++)
        if (counterOf(b->cpx()[i]) != *first + i) return false;
    return true;
}

// A unit of the test radio of its own (a serial not used before in this
// process), registered with the devices, its hub, and the log of the calls
// that reached it. `extra` adds options to the query (",rate=250000").
struct SimRadio {
    TempDir dir;
    std::string log;
    std::shared_ptr<RadioDevice> dev;
    StreamHub* hub = nullptr;
    explicit SimRadio(const std::string& name, const std::string& extra = "") : log(dir.path("calls.log")) {
        const std::string query = "driver=simradio,hw_serial=" + uniqueName(name) + ",log=" + log + extra;
        SoapyRadio* r = new SoapyRadio(query.c_str(), nullptr, nullptr);
        const std::string key = r->getKey();
        if (!r->isValid()) delete r;  // a valid radio belongs to the registry
        dev = RadioDeviceFactory::instance().findDevice(key.c_str());
        if (dev) hub = StreamHubRegistry::instance().getHubForRadio(dev);
    }
    std::string calls() const { return readFile(log); }
};
