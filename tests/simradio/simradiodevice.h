// The simulated SoapySDR device. See simradio.cpp for the argument keys, the
// call log and the sample encodings.
#pragma once

#include "simradioconfig.h"
#include "simsignal.h"

#include <SoapySDR/Device.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace simradio {

// A SoapySDR device whose state is held in memory: per-channel records for each direction,
// device-wide settings, and the open streams.
class SimRadioDevice : public SoapySDR::Device {
public:
    // cfg_ is held by value, so the caller's config need not outlive the device.
    explicit SimRadioDevice(const SimRadioConfig &cfg);
    ~SimRadioDevice() override;

    // identity
    std::string getDriverKey() const override;
    std::string getHardwareKey() const override;
    SoapySDR::Kwargs getHardwareInfo() const override;

    // channels
    size_t getNumChannels(const int direction) const override;
    bool getFullDuplex(const int direction, const size_t channel) const override;

    // streams
    std::vector<std::string> getStreamFormats(const int direction, const size_t channel) const override;
    std::string getNativeStreamFormat(const int direction, const size_t channel, double &fullScale) const override;
    SoapySDR::Stream *setupStream(const int direction, const std::string &format,
                                  const std::vector<size_t> &channels = std::vector<size_t>(),
                                  const SoapySDR::Kwargs &args = SoapySDR::Kwargs()) override;
    void closeStream(SoapySDR::Stream *stream) override;
    size_t getStreamMTU(SoapySDR::Stream *stream) const override;
    int activateStream(SoapySDR::Stream *stream, const int flags = 0, const long long timeNs = 0,
                       const size_t numElems = 0) override;
    int deactivateStream(SoapySDR::Stream *stream, const int flags = 0, const long long timeNs = 0) override;
    // The default time-out of 100000 µs is 0.1 s.
    int readStream(SoapySDR::Stream *stream, void *const *buffs, const size_t numElems, int &flags,
                   long long &timeNs, const long timeoutUs = 100000) override;
    int writeStream(SoapySDR::Stream *stream, const void *const *buffs, const size_t numElems, int &flags,
                    const long long timeNs = 0, const long timeoutUs = 100000) override;

    // antennas
    std::vector<std::string> listAntennas(const int direction, const size_t channel) const override;
    void setAntenna(const int direction, const size_t channel, const std::string &name) override;
    std::string getAntenna(const int direction, const size_t channel) const override;

    // gain
    std::vector<std::string> listGains(const int direction, const size_t channel) const override;
    bool hasGainMode(const int direction, const size_t channel) const override;
    void setGainMode(const int direction, const size_t channel, const bool automatic) override;
    bool getGainMode(const int direction, const size_t channel) const override;
    void setGain(const int direction, const size_t channel, const double value) override;
    void setGain(const int direction, const size_t channel, const std::string &name, const double value) override;
    double getGain(const int direction, const size_t channel) const override;
    double getGain(const int direction, const size_t channel, const std::string &name) const override;
    SoapySDR::Range getGainRange(const int direction, const size_t channel) const override;
    SoapySDR::Range getGainRange(const int direction, const size_t channel, const std::string &name) const override;

    // frequency
    void setFrequency(const int direction, const size_t channel, const double frequency,
                      const SoapySDR::Kwargs &args = SoapySDR::Kwargs()) override;
    void setFrequency(const int direction, const size_t channel, const std::string &name, const double frequency,
                      const SoapySDR::Kwargs &args = SoapySDR::Kwargs()) override;
    double getFrequency(const int direction, const size_t channel) const override;
    double getFrequency(const int direction, const size_t channel, const std::string &name) const override;
    std::vector<std::string> listFrequencies(const int direction, const size_t channel) const override;
    SoapySDR::RangeList getFrequencyRange(const int direction, const size_t channel) const override;
    SoapySDR::RangeList getFrequencyRange(const int direction, const size_t channel,
                                          const std::string &name) const override;

    // sample rate and bandwidth
    void setSampleRate(const int direction, const size_t channel, const double rate) override;
    double getSampleRate(const int direction, const size_t channel) const override;
    std::vector<double> listSampleRates(const int direction, const size_t channel) const override;
    SoapySDR::RangeList getSampleRateRange(const int direction, const size_t channel) const override;
    void setBandwidth(const int direction, const size_t channel, const double bw) override;
    double getBandwidth(const int direction, const size_t channel) const override;
    SoapySDR::RangeList getBandwidthRange(const int direction, const size_t channel) const override;

    // settings
    void writeSetting(const std::string &key, const std::string &value) override;
    std::string readSetting(const std::string &key) const override;
    void writeSetting(const int direction, const size_t channel, const std::string &key,
                      const std::string &value) override;
    std::string readSetting(const int direction, const size_t channel, const std::string &key) const override;

private:
    // Per-channel settings record. The numbers start at 0, agc starts off and the antenna name
    // starts empty until a setter changes them.
    struct ChannelState {
        double freq = 0, rate = 0, bw = 0, gain = 0;
        // Gains of named elements, kept apart from the overall gain.
        std::map<std::string, double> elementGains;
        bool agc = false;
        std::string antenna;
    };

    // Paces a stream to its sample rate in realtime mode.
    struct Pacer {
        // steady_clock is monotonic, so changes to the wall clock do not disturb pacing.
        std::chrono::steady_clock::time_point anchor;
        double rate = 0;
        uint64_t count = 0;  // samples admitted since the anchor
    };

    // Per-stream record created for each open stream. It holds the direction, format and channel
    // list it was opened with.
    struct SimStream {
        int direction = 0;
        SampleFormat format = SampleFormat::CS16;
        std::vector<size_t> channels;
        bool active = false;
        uint64_t reads = 0;  // readStream calls since setupStream
        // A raw FILE pointer with no owning wrapper. Destroying SimStream does not close it, so it
        // stays open until it is closed explicitly.
        FILE *txFile = nullptr;
        Pacer pacer;
    };

    // The same lookup in const and mutable form, so const members can use it too.
    const ChannelState &chan(int direction, size_t channel) const;
    ChannelState &chan(int direction, size_t channel);
    // Returns a shared_ptr copy. Holding it keeps the SimStream alive even after its entry leaves
    // streams_.
    std::shared_ptr<SimStream> findStream(SoapySDR::Stream *stream) const;
    // Realtime pacing: waits (without the lock) until n samples are due, or
    // the time-out; answers how many are due (0: none within the time-out).
    size_t pace(std::unique_lock<std::mutex> &lock, SimStream &s, size_t n, long timeoutUs);
    void log(const std::string &line) const;
    // Whether the injected stream failures hold now (fail_file).
    bool failing() const;
    // Static, so it needs no device state.
    static const char *dirName(int direction);

    const SimRadioConfig cfg_;
    // mutable, so const getters can lock it.
    mutable std::mutex mutex_;
    mutable std::mutex logMutex_;  // taken after mutex_ when both are held
    // One ChannelState per channel of each direction.
    std::vector<ChannelState> rx_, tx_;
    std::map<std::string, std::string> settings_;
    // Keyed by the stream handle. The shared_ptr values let a found record outlive its map entry.
    std::map<SoapySDR::Stream *, std::shared_ptr<SimStream>> streams_;
    // SimSignal stores a reference to its config, not a copy, so the config it is built from must
    // outlive it. cfg_ is declared earlier, so it is initialised first and lives as long as the
    // device.
    SimSignal signal_;
    uint64_t sampleIndex_ = 0;  // device-wide RX sample count (counter signal)
};

}  // namespace simradio
