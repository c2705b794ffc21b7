// Configuration of one simulated radio unit, read from the device arguments.
// The keys and their meaning are documented at the top of simradio.cpp.
#pragma once

#include <SoapySDR/Types.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace simradio {

enum class SampleFormat { CF32, CS16, CU8, CS8 };

// Parses a SoapySDR stream format name; false when it is not one of ours.
bool parseFormat(const std::string &name, SampleFormat &out);
const char *formatName(SampleFormat f);
// Bytes of one complex sample (I and Q) in the given format.
size_t formatSampleBytes(SampleFormat f);

enum class SignalKind { Counter, Tone, Fm, Zero };

struct SimRadioConfig {
    // identity
    std::string hwKey = "SimRadio";
    std::string hwSerial = "SIM0001";  // empty: the unit reports no serial
    std::string serialKey = "serial";  // hardware-info key that carries it
    std::string serialFilter;          // caller's "serial" key, empty when not given
    bool serialFilterGiven = false;
    bool failOpen = false;

    size_t rxChannels = 1;
    size_t txChannels = 1;

    // ranges and initial values
    double freqMin = 1e6, freqMax = 6e9, freqInit = 100e6;
    std::vector<double> rates{250000, 1000000, 2000000, 2400000};
    bool rateRangeGiven = false;
    double rateMin = 0, rateMax = 0;
    double rateInit = 1000000;
    double bwMin = 200000, bwMax = 8000000;
    double gainMin = 0, gainMax = 50;
    std::vector<std::string> gainElements{"LNA", "VGA"};
    bool agcSupported = true;

    SampleFormat nativeFormat = SampleFormat::CS16;
    double fullScale = 32768.0;

    // signal
    SignalKind signal = SignalKind::Counter;
    bool counterReset = false;
    double toneHz = 100.1e6;
    double toneAmp = 0.5;
    std::string toneFile;  // non-empty: the tone sounds only while this path exists
    double fmHz = 100.1e6;     // FM carrier, absolute RF frequency
    double fmDev = 2500.0;     // peak deviation, Hz
    double fmAudioHz = 1000.0; // modulating audio tone, Hz
    double noise = 0.01;
    uint64_t seed = 1;

    bool realtime = false;
    size_t mtu = 65536;

    // injected failures
    bool failActivate = false;
    bool failSetup = false;
    std::string failFile;  // non-empty: the two above hold only while this path exists
    uint64_t zeroReads = 0;
    uint64_t timeouts = 0;
    uint64_t timeoutEvery = 0;
    uint64_t overflowEvery = 0;
    uint64_t errorAfter = 0;
    bool errorAfterGiven = false;
    std::vector<std::string> failSettings;
    bool refuseAllRates = false;
    double refuseRate = 0;  // a single refused rate when not refusing all

    std::string logPath;
    std::string txFile;
    bool txPartial = false;
};

// Splits a list value; items may be separated by ',', ';', ':', '|' or spaces
// (argument strings split on commas, so they need one of the others).
std::vector<std::string> splitList(const std::string &value);

// Builds the configuration from device arguments. Throws std::runtime_error
// on a malformed value.
SimRadioConfig parseConfig(const SoapySDR::Kwargs &args);

// The serial filter of the arguments accepts this unit.
bool serialMatches(const SimRadioConfig &cfg);

// Formats a value the way the call log prints it: integral values without a
// fraction ("100000000"), others with up to 15 significant digits.
std::string formatValue(double v);

}  // namespace simradio
