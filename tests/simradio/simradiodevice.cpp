/*
 * Implements a SoapySDR device whose behaviour comes from a SimRadioConfig. RX and TX channel
 * state lives in rx_ and tx_, and streams_ maps each handle to its SimStream; calls that touch
 * this state take mutex_. Most setters log the call before validating it, so refused calls still
 * show in the call log. Streams follow setupStream, activateStream, readStream or writeStream,
 * then deactivateStream and closeStream. readStream first plays out the configured schedule of
 * zero reads, timeouts, overflows and errors, then paces delivery in realtime mode, then asks
 * signal_ for samples starting at the shared sampleIndex_.
 */
#include "simradiodevice.h"

#include <sys/stat.h>

#include <SoapySDR/Constants.h>
#include <SoapySDR/Errors.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace simradio {

namespace {

std::string channelList(const std::vector<size_t> &chans)
{
    std::string s = "[";
    for (size_t i = 0; i < chans.size(); ++i) {
        if (i) s += ",";
        s += std::to_string(chans[i]);
    }
    return s + "]";
}

void refuse(const std::string &what)
{
    throw std::runtime_error("simradio: " + what);
}

}  // namespace

// Every channel starts at the configured frequency and rate, with bandwidth equal to the initial
// rate, gain at gainMin, each gain element at 0, and the antenna named after its direction.
SimRadioDevice::SimRadioDevice(const SimRadioConfig &cfg)
    : cfg_(cfg), rx_(cfg.rxChannels), tx_(cfg.txChannels), signal_(cfg_, cfg.rxChannels)
{
    for (auto *list : {&rx_, &tx_}) {
        for (auto &c : *list) {
            c.freq = cfg_.freqInit;
            c.rate = cfg_.rateInit;
            c.bw = cfg_.rateInit;
            c.gain = cfg_.gainMin;
            c.antenna = list == &rx_ ? "RX" : "TX";
            for (const auto &name : cfg_.gainElements) c.elementGains[name] = 0;
        }
    }
    // The open line shows "none" for a unit configured without a serial.
    log("open " + cfg_.hwKey + " " + (cfg_.hwSerial.empty() ? std::string("none") : cfg_.hwSerial));
}

// Closes the TX files of any streams the caller never closed before dropping them.
SimRadioDevice::~SimRadioDevice()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &it : streams_) {
        if (it.second->txFile) std::fclose(it.second->txFile);
        it.second->txFile = nullptr;
    }
    streams_.clear();
    log("close");
}

const char *SimRadioDevice::dirName(int direction)
{
    return direction == SOAPY_SDR_RX ? "RX" : direction == SOAPY_SDR_TX ? "TX" : "??";
}

// The file is reopened for each line and closed after it, so every line is on disk before the call
// returns. Logging is skipped when no path is set or the file cannot be opened.
void SimRadioDevice::log(const std::string &line) const
{
    if (cfg_.logPath.empty()) return;
    std::lock_guard<std::mutex> lock(logMutex_);
    FILE *f = std::fopen(cfg_.logPath.c_str(), "a");
    if (!f) return;
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fclose(f);
}

// With no fail_file the injected failures always apply; otherwise they apply only while stat finds
// that path.
bool SimRadioDevice::failing() const
{
    struct stat sb;
    return cfg_.failFile.empty() || stat(cfg_.failFile.c_str(), &sb) == 0;
}

// Throws via refuse for a direction other than RX or TX or a channel past the end. Callers use it
// both to fetch state and simply to validate arguments.
const SimRadioDevice::ChannelState &SimRadioDevice::chan(int direction, size_t channel) const
{
    if (direction != SOAPY_SDR_RX && direction != SOAPY_SDR_TX) refuse("bad direction " + std::to_string(direction));
    const auto &list = direction == SOAPY_SDR_RX ? rx_ : tx_;
    if (channel >= list.size()) refuse(std::string("no ") + dirName(direction) + " channel " + std::to_string(channel));
    return list[channel];
}

SimRadioDevice::ChannelState &SimRadioDevice::chan(int direction, size_t channel)
{
    // The mutable overload reuses the const checks and casts away constness of an element that is
    // itself non-const.
    return const_cast<ChannelState &>(static_cast<const SimRadioDevice *>(this)->chan(direction, channel));
}

/*******************************************************************
 * identity and channels
 ******************************************************************/

std::string SimRadioDevice::getDriverKey() const { return "simradio"; }

std::string SimRadioDevice::getHardwareKey() const { return cfg_.hwKey; }

// The serial goes under the configured serial key, and a unit without a serial reports empty info.
SoapySDR::Kwargs SimRadioDevice::getHardwareInfo() const
{
    SoapySDR::Kwargs info;
    if (!cfg_.hwSerial.empty()) info[cfg_.serialKey] = cfg_.hwSerial;
    return info;
}

size_t SimRadioDevice::getNumChannels(const int direction) const
{
    if (direction == SOAPY_SDR_RX) return rx_.size();
    if (direction == SOAPY_SDR_TX) return tx_.size();
    return 0;
}

bool SimRadioDevice::getFullDuplex(const int, const size_t) const { return true; }

/*******************************************************************
 * streams
 ******************************************************************/

std::vector<std::string> SimRadioDevice::getStreamFormats(const int direction, const size_t) const
{
    // TX accepts CS16 only; RX also offers the conversions handled by the signal generator.
    if (direction == SOAPY_SDR_TX) return {"CS16"};
    return {"CS16", "CF32", "CU8", "CS8"};
}

std::string SimRadioDevice::getNativeStreamFormat(const int direction, const size_t, double &fullScale) const
{
    if (direction == SOAPY_SDR_TX) {
        fullScale = 32768.0;
        return "CS16";
    }
    fullScale = cfg_.fullScale;
    return formatName(cfg_.nativeFormat);
}

SoapySDR::Stream *SimRadioDevice::setupStream(const int direction, const std::string &format,
                                              const std::vector<size_t> &channels, const SoapySDR::Kwargs &args)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty channel list means channel 0.
    std::vector<size_t> chans = channels.empty() ? std::vector<size_t>{0} : channels;
    std::string line = std::string("setupStream ") + dirName(direction) + " " + format + " " + channelList(chans);
    if (!args.empty()) line += " " + SoapySDR::KwargsToString(args);
    log(line);

    // The injected failure is checked after logging but before the arguments are validated.
    if (cfg_.failSetup && failing()) refuse("setupStream refused (fail_setup)");
    for (size_t c : chans) chan(direction, c);  // validates direction and channels
    auto s = std::make_shared<SimStream>();
    s->direction = direction;
    s->channels = chans;
    if (!parseFormat(format, s->format)) refuse("unsupported stream format " + format);
    if (direction == SOAPY_SDR_TX) {
        if (s->format != SampleFormat::CS16) refuse("TX streams take CS16 only");
        if (!cfg_.txFile.empty()) {
            s->txFile = std::fopen(cfg_.txFile.c_str(), "ab");
            if (!s->txFile) refuse("cannot open tx_file " + cfg_.txFile);
        }
    }
    // The handle is the SimStream's own address. The shared_ptr in streams_ keeps it alive until
    // closeStream erases it, and after that findStream no longer knows the handle.
    auto *handle = reinterpret_cast<SoapySDR::Stream *>(s.get());
    streams_[handle] = s;
    return handle;
}

std::shared_ptr<SimRadioDevice::SimStream> SimRadioDevice::findStream(SoapySDR::Stream *stream) const
{
    // Callers hold mutex_ while looking up and changing streams_.
    auto it = streams_.find(stream);
    return it == streams_.end() ? nullptr : it->second;
}

void SimRadioDevice::closeStream(SoapySDR::Stream *stream)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto s = findStream(stream);
    // An unknown or already closed handle is ignored.
    if (!s) return;
    log(std::string("closeStream ") + dirName(s->direction));
    // A read or write sleeping in pace keeps its own shared_ptr and sees this flag once it regains
    // the lock.
    s->active = false;
    if (s->txFile) std::fclose(s->txFile);
    s->txFile = nullptr;
    streams_.erase(stream);
}

size_t SimRadioDevice::getStreamMTU(SoapySDR::Stream *) const { return cfg_.mtu; }

int SimRadioDevice::activateStream(SoapySDR::Stream *stream, const int, const long long, const size_t)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto s = findStream(stream);
    if (!s) return SOAPY_SDR_STREAM_ERROR;
    log(std::string("activateStream ") + dirName(s->direction));
    // The activation is logged even when the injected failure then refuses it.
    if (cfg_.failActivate && failing()) return SOAPY_SDR_STREAM_ERROR;
    s->active = true;
    // Resetting the pacer makes pacing restart from the moment of activation.
    s->pacer = Pacer{};
    // With counter_reset, each RX activation restarts the shared sample index, and with it the
    // generated signal.
    if (s->direction == SOAPY_SDR_RX && cfg_.counterReset) sampleIndex_ = 0;
    return 0;
}

int SimRadioDevice::deactivateStream(SoapySDR::Stream *stream, const int, const long long)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto s = findStream(stream);
    if (!s) return SOAPY_SDR_STREAM_ERROR;
    log(std::string("deactivateStream ") + dirName(s->direction));
    s->active = false;
    return 0;
}

// Returns how many of n samples are due, pacing by the rate of the stream's first channel; fast
// mode returns n at once. Example: at 1e6 samples/s with n=1000 and a fresh anchor, due is 1 ms
// out, but a 500 µs timeout wakes it early, so about 500 samples are due and returned. The lock is
// released during the sleep so other calls can proceed.
size_t SimRadioDevice::pace(std::unique_lock<std::mutex> &lock, SimStream &s, size_t n, long timeoutUs)
{
    if (!cfg_.realtime) return n;
    using clock = std::chrono::steady_clock;
    const double rate = chan(s.direction, s.channels[0]).rate;
    if (!(rate > 0)) return n;
    clock::time_point now = clock::now();
    // A first call (default anchor) or a rate change re-anchors the count at now.
    if (rate != s.pacer.rate || s.pacer.anchor == clock::time_point{}) {
        s.pacer.rate = rate;
        s.pacer.anchor = now;
        s.pacer.count = 0;
    }
    auto due = s.pacer.anchor + std::chrono::duration_cast<clock::duration>(
                                    std::chrono::duration<double>((s.pacer.count + n) / rate));
    auto limit = now + std::chrono::microseconds(std::max(timeoutUs, 0L));
    auto wake = std::min(due, limit);
    if (wake > now) {
        lock.unlock();
        std::this_thread::sleep_until(wake);
        lock.lock();
    }
    // If the pacer's rate changed while the lock was released, nothing is reported for this call.
    if (s.pacer.rate != rate) return 0;  // re-anchored meanwhile
    const double elapsed = std::chrono::duration<double>(clock::now() - s.pacer.anchor).count();
    const uint64_t dueCount = static_cast<uint64_t>(elapsed * rate);
    // Only the samples due and not yet delivered count, at most n; zero makes the caller report a
    // timeout.
    const size_t avail = dueCount > s.pacer.count ? static_cast<size_t>(std::min<uint64_t>(n, dueCount - s.pacer.count)) : 0;
    s.pacer.count += avail;
    return avail;
}

int SimRadioDevice::readStream(SoapySDR::Stream *stream, void *const *buffs, const size_t numElems, int &flags,
                               long long &timeNs, const long timeoutUs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    flags = 0;
    timeNs = 0;
    auto s = findStream(stream);
    if (!s || s->direction != SOAPY_SDR_RX || !s->active) return SOAPY_SDR_STREAM_ERROR;

    // The per-stream read number starts at 1. With zero_reads=2 and timeouts=1, reads 1 and 2
    // return 0, read 3 times out and read 4 delivers; with error_after=5, read 6 onward fails.
    const uint64_t i = ++s->reads;
    if (cfg_.errorAfterGiven && i > cfg_.errorAfter) return SOAPY_SDR_STREAM_ERROR;
    if (i <= cfg_.zeroReads) return 0;
    if (i <= cfg_.zeroReads + cfg_.timeouts) return SOAPY_SDR_TIMEOUT;
    // The periodic timeout is tested before the overflow, so a read number divisible by both
    // periods times out.
    if (cfg_.timeoutEvery && i % cfg_.timeoutEvery == 0) return SOAPY_SDR_TIMEOUT;
    if (cfg_.overflowEvery && i % cfg_.overflowEvery == 0) return SOAPY_SDR_OVERFLOW;

    // A read never delivers more than the MTU, whatever the buffer size.
    size_t n = std::min(numElems, cfg_.mtu);
    if (n == 0) return 0;
    n = pace(lock, *s, n, timeoutUs);
    if (!s->active) return SOAPY_SDR_TIMEOUT;  // deactivated while waiting
    if (n == 0) return SOAPY_SDR_TIMEOUT;

    // buffs[c] belongs to the c-th channel in stream order. Every channel uses its own frequency
    // and rate but starts at the same sampleIndex_, so the channels stay aligned.
    for (size_t c = 0; c < s->channels.size(); ++c) {
        const size_t ch = s->channels[c];
        const ChannelState &st = rx_[ch];
        signal_.generate(ch, sampleIndex_, st.freq, st.rate, n, s->format, buffs[c]);
    }
    // sampleIndex_ belongs to the device, so reads on every RX stream advance the same counter.
    sampleIndex_ += n;
    return static_cast<int>(n);
}

int SimRadioDevice::writeStream(SoapySDR::Stream *stream, const void *const *buffs, const size_t numElems, int &flags,
                                const long long, const long timeoutUs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    flags = 0;
    auto s = findStream(stream);
    if (!s || s->direction != SOAPY_SDR_TX || !s->active) return SOAPY_SDR_STREAM_ERROR;
    size_t n = numElems;
    // tx_partial accepts only half the samples, rounded up: 5 gives 3 and 1 gives 1.
    if (cfg_.txPartial) n = (n + 1) / 2;
    if (n == 0) return 0;
    n = pace(lock, *s, n, timeoutUs);
    if (!s->active) return SOAPY_SDR_STREAM_ERROR;  // deactivated or closed while waiting
    if (n == 0) return SOAPY_SDR_TIMEOUT;
    if (s->txFile) {
        // CS16 pairs, little-endian on this platform
        if (std::fwrite(buffs[0], formatSampleBytes(SampleFormat::CS16), n, s->txFile) != n) return SOAPY_SDR_STREAM_ERROR;
        // Flushing after each write keeps the file current for a reader while the stream stays
        // open.
        std::fflush(s->txFile);
    }
    return static_cast<int>(n);
}

/*******************************************************************
 * antennas
 ******************************************************************/

std::vector<std::string> SimRadioDevice::listAntennas(const int, const size_t) const { return {"RX", "TX"}; }

void SimRadioDevice::setAntenna(const int direction, const size_t channel, const std::string &name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log(std::string("setAntenna ") + dirName(direction) + " " + std::to_string(channel) + " " + name);
    ChannelState &c = chan(direction, channel);
    // The channel is validated before the antenna name, so a bad channel is the error reported
    // first.
    if (name != "RX" && name != "TX") refuse("no antenna " + name);
    c.antenna = name;
}

std::string SimRadioDevice::getAntenna(const int direction, const size_t channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return chan(direction, channel).antenna;
}

/*******************************************************************
 * gain
 ******************************************************************/

std::vector<std::string> SimRadioDevice::listGains(const int, const size_t) const { return cfg_.gainElements; }

bool SimRadioDevice::hasGainMode(const int, const size_t) const { return cfg_.agcSupported; }

void SimRadioDevice::setGainMode(const int direction, const size_t channel, const bool automatic)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log(std::string("setGainMode ") + dirName(direction) + " " + std::to_string(channel) + " " + (automatic ? "1" : "0"));
    ChannelState &c = chan(direction, channel);
    // Manual mode can always be set; only automatic mode depends on the agc flag.
    if (automatic && !cfg_.agcSupported) refuse("no automatic gain mode");
    c.agc = automatic;
}

bool SimRadioDevice::getGainMode(const int direction, const size_t channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return chan(direction, channel).agc;
}

void SimRadioDevice::setGain(const int direction, const size_t channel, const double value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log(std::string("setGain ") + dirName(direction) + " " + std::to_string(channel) + " " + formatValue(value));
    // The overall gain is stored as given, with no check against the gain range.
    chan(direction, channel).gain = value;
}

void SimRadioDevice::setGain(const int direction, const size_t channel, const std::string &name, const double value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log(std::string("setGain ") + dirName(direction) + " " + std::to_string(channel) + " " + name + " " +
        formatValue(value));
    ChannelState &c = chan(direction, channel);
    auto it = c.elementGains.find(name);
    // Only elements listed in the configuration exist, and the names must match exactly.
    if (it == c.elementGains.end()) refuse("no gain element " + name);
    it->second = value;
}

double SimRadioDevice::getGain(const int direction, const size_t channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return chan(direction, channel).gain;
}

double SimRadioDevice::getGain(const int direction, const size_t channel, const std::string &name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const ChannelState &c = chan(direction, channel);
    auto it = c.elementGains.find(name);
    if (it == c.elementGains.end()) refuse("no gain element " + name);
    return it->second;
}

SoapySDR::Range SimRadioDevice::getGainRange(const int, const size_t) const
{
    return SoapySDR::Range(cfg_.gainMin, cfg_.gainMax);
}

SoapySDR::Range SimRadioDevice::getGainRange(const int, const size_t, const std::string &name) const
{
    if (std::find(cfg_.gainElements.begin(), cfg_.gainElements.end(), name) == cfg_.gainElements.end())
        refuse("no gain element " + name);
    // The overall span is split evenly across the elements: 0 to 50 with LNA and VGA gives 0 to 25
    // each. Unknown names are refused first, so an empty element list never reaches the division.
    return SoapySDR::Range(0, (cfg_.gainMax - cfg_.gainMin) / cfg_.gainElements.size());
}

/*******************************************************************
 * frequency
 ******************************************************************/

void SimRadioDevice::setFrequency(const int direction, const size_t channel, const double frequency,
                                  const SoapySDR::Kwargs &)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log(std::string("setFrequency ") + dirName(direction) + " " + std::to_string(channel) + " " +
        formatValue(frequency));
    ChannelState &c = chan(direction, channel);
    // The negated comparison also refuses NaN, which fails both tests.
    if (!(frequency >= cfg_.freqMin && frequency <= cfg_.freqMax))
        refuse("frequency " + formatValue(frequency) + " out of range");
    c.freq = frequency;
}

void SimRadioDevice::setFrequency(const int direction, const size_t channel, const std::string &name,
                                  const double frequency, const SoapySDR::Kwargs &)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log(std::string("setFrequency ") + dirName(direction) + " " + std::to_string(channel) + " " + name + " " +
        formatValue(frequency));
    ChannelState &c = chan(direction, channel);
    if (name != "RF") refuse("no frequency element " + name);
    if (!(frequency >= cfg_.freqMin && frequency <= cfg_.freqMax))
        refuse("frequency " + formatValue(frequency) + " out of range");
    c.freq = frequency;
}

double SimRadioDevice::getFrequency(const int direction, const size_t channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return chan(direction, channel).freq;
}

double SimRadioDevice::getFrequency(const int direction, const size_t channel, const std::string &name) const
{
    if (name != "RF") refuse("no frequency element " + name);
    // The lock is taken only inside the delegated call, so mutex_ is not locked twice.
    return getFrequency(direction, channel);
}

std::vector<std::string> SimRadioDevice::listFrequencies(const int, const size_t) const { return {"RF"}; }

SoapySDR::RangeList SimRadioDevice::getFrequencyRange(const int, const size_t) const
{
    return {SoapySDR::Range(cfg_.freqMin, cfg_.freqMax)};
}

SoapySDR::RangeList SimRadioDevice::getFrequencyRange(const int direction, const size_t channel,
                                                      const std::string &name) const
{
    if (name != "RF") refuse("no frequency element " + name);
    return getFrequencyRange(direction, channel);
}

/*******************************************************************
 * sample rate and bandwidth
 ******************************************************************/

void SimRadioDevice::setSampleRate(const int direction, const size_t channel, const double rate)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log(std::string("setSampleRate ") + dirName(direction) + " " + std::to_string(channel) + " " + formatValue(rate));
    ChannelState &c = chan(direction, channel);
    // Injected refusals are checked before validity, and a single refused rate must match exactly,
    // so 2400000 refuses 2.4M but not 2400001.
    if (cfg_.refuseAllRates || (cfg_.refuseRate > 0 && rate == cfg_.refuseRate))
        refuse("sample rate " + formatValue(rate) + " refused (refuse_rate)");
    // Any positive finite rate is accepted, even one not in the listed rates or ranges.
    if (!(rate > 0) || !std::isfinite(rate)) refuse("sample rate " + formatValue(rate) + " not supported");
    c.rate = rate;
}

double SimRadioDevice::getSampleRate(const int direction, const size_t channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return chan(direction, channel).rate;
}

std::vector<double> SimRadioDevice::listSampleRates(const int, const size_t) const { return cfg_.rates; }

SoapySDR::RangeList SimRadioDevice::getSampleRateRange(const int, const size_t) const
{
    SoapySDR::RangeList out;
    // An explicit range gives one span; otherwise each listed rate becomes a range of a single
    // point.
    if (cfg_.rateRangeGiven) {
        out.emplace_back(cfg_.rateMin, cfg_.rateMax);
    } else {
        for (double r : cfg_.rates) out.emplace_back(r, r);
    }
    return out;
}

void SimRadioDevice::setBandwidth(const int direction, const size_t channel, const double bw)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log(std::string("setBandwidth ") + dirName(direction) + " " + std::to_string(channel) + " " + formatValue(bw));
    ChannelState &c = chan(direction, channel);
    // A bandwidth of 0 is accepted, while negative and non-finite values are refused; the
    // configured range is not enforced.
    if (!(bw >= 0) || !std::isfinite(bw)) refuse("bandwidth " + formatValue(bw) + " not supported");
    c.bw = bw;
}

double SimRadioDevice::getBandwidth(const int direction, const size_t channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return chan(direction, channel).bw;
}

SoapySDR::RangeList SimRadioDevice::getBandwidthRange(const int, const size_t) const
{
    return {SoapySDR::Range(cfg_.bwMin, cfg_.bwMax)};
}

/*******************************************************************
 * settings
 ******************************************************************/

void SimRadioDevice::writeSetting(const std::string &key, const std::string &value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log("writeSetting " + key + " " + value);
    // The key must match a fail_setting entry exactly, and the attempt has already been logged.
    if (std::find(cfg_.failSettings.begin(), cfg_.failSettings.end(), key) != cfg_.failSettings.end())
        refuse("setting " + key + " refused (fail_setting)");
    settings_[key] = value;
}

std::string SimRadioDevice::readSetting(const std::string &key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = settings_.find(key);
    // An unknown key reads back as an empty string.
    return it == settings_.end() ? std::string() : it->second;
}

void SimRadioDevice::writeSetting(const int direction, const size_t channel, const std::string &key,
                                  const std::string &value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Channel settings share settings_ with device settings, under a prefixed key: RX channel 1
    // key "x" is stored as "RX 1 x".
    const std::string where = std::string(dirName(direction)) + " " + std::to_string(channel);
    log("writeSetting " + where + " " + key + " " + value);
    // Called only to validate the direction and channel.
    chan(direction, channel);
    if (std::find(cfg_.failSettings.begin(), cfg_.failSettings.end(), key) != cfg_.failSettings.end())
        refuse("setting " + key + " refused (fail_setting)");
    settings_[where + " " + key] = value;
}

std::string SimRadioDevice::readSetting(const int direction, const size_t channel, const std::string &key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The channel is not validated here; an unknown channel or key reads back as an empty string.
    auto it = settings_.find(std::string(dirName(direction)) + " " + std::to_string(channel) + " " + key);
    return it == settings_.end() ? std::string() : it->second;
}

}  // namespace simradio
