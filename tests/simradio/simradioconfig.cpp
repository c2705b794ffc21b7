/*
 * Turns SoapySDR keyword arguments into a SimRadioConfig, starting from the struct's defaults and
 * overriding only the keys that are present. Numeric values go through toNumber (with a k, M or G
 * suffix), counts through toCount, flags through toFlag and list values through splitList. Each of
 * these throws std::runtime_error through badValue, naming the key and the text. The file also
 * maps sample formats to names and byte sizes, checks the caller's serial filter against the unit,
 * and formats numbers for the call log.
 */
#include "simradioconfig.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace simradio {

// On an unknown name it returns false and leaves out unchanged; CS8 is accepted here, so callers
// that refuse it must check afterwards.
bool parseFormat(const std::string &name, SampleFormat &out)
{
    if (name == "CF32") out = SampleFormat::CF32;
    else if (name == "CS16") out = SampleFormat::CS16;
    else if (name == "CU8") out = SampleFormat::CU8;
    else if (name == "CS8") out = SampleFormat::CS8;
    else return false;
    return true;
}

const char *formatName(SampleFormat f)
{
    switch (f) {
    case SampleFormat::CF32: return "CF32";
    case SampleFormat::CS16: return "CS16";
    case SampleFormat::CU8: return "CU8";
    case SampleFormat::CS8: return "CS8";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

size_t formatSampleBytes(SampleFormat f)
{
    switch (f) {
    // Bytes for one I/Q pair: CF32 is two 4-byte floats, CS16 two 2-byte integers, CU8 and CS8 two
    // single bytes.
    case SampleFormat::CF32: return 8;
    case SampleFormat::CS16: return 4;
    case SampleFormat::CU8:
    case SampleFormat::CS8: return 2;
    }
    return 0;
}

// Empty items are dropped, so "a,,b c" gives {"a","b"} and an empty value gives an empty vector.
std::vector<std::string> splitList(const std::string &value)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : value) {
        if (c == ',' || c == ';' || c == ':' || c == '|' || c == ' ' || c == '\t') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

namespace {

[[noreturn]] void badValue(const std::string &key, const std::string &value)
{
    throw std::runtime_error("bad value for key '" + key + "': '" + value + "'");
}

// A number with an optional k, M or G suffix.
double toNumber(const std::string &key, const std::string &text)
{
    const char *s = text.c_str();
    char *end = nullptr;
    // errno is cleared first so that an ERANGE left by an earlier call is not taken for an
    // overflow of this one.
    errno = 0;
    double v = std::strtod(s, &end);
    // Rejects text where strtod consumed nothing, such as "abc", and values out of double range.
    if (end == s || errno == ERANGE) badValue(key, text);
    // Multiplies by the suffix, so "2.4M" gives 2400000. Only k accepts both cases; a lowercase
    // "m" is left over and refused by the check below.
    if (*end == 'k' || *end == 'K') { v *= 1e3; ++end; }
    else if (*end == 'M') { v *= 1e6; ++end; }
    else if (*end == 'G') { v *= 1e9; ++end; }
    // Any trailing text such as "10Hz" is refused, and so is a non-finite result such as "inf" or
    // "nan".
    if (*end != '\0' || !std::isfinite(v)) badValue(key, text);
    return v;
}

uint64_t toCount(const std::string &key, const std::string &text)
{
    double v = toNumber(key, text);
    // Refuses negatives, fractions such as "1.5" and anything above 9e15. Suffixes still work, so
    // "2k" gives 2000.
    if (v < 0 || v != std::floor(v) || v > 9.0e15) badValue(key, text);
    return static_cast<uint64_t>(v);
}

bool toFlag(const std::string &key, const std::string &text)
{
    if (text == "1" || text == "true" || text == "yes") return true;
    // An empty value counts as false, so "agc=" turns the flag off rather than failing.
    if (text == "0" || text == "false" || text == "no" || text.empty()) return false;
    badValue(key, text);
}

}  // namespace

SimRadioConfig parseConfig(const SoapySDR::Kwargs &args)
{
    SimRadioConfig c;
    // All the helpers below leave the destination at its default when the key is absent, and throw
    // on a present but malformed value.
    auto has = [&](const char *k) { return args.count(k) != 0; };
    auto get = [&](const char *k) -> const std::string & { return args.at(k); };
    auto num = [&](const char *k, double &dst) { if (has(k)) dst = toNumber(k, get(k)); };
    auto cnt = [&](const char *k, uint64_t &dst) { if (has(k)) dst = toCount(k, get(k)); };
    auto flag = [&](const char *k, bool &dst) { if (has(k)) dst = toFlag(k, get(k)); };

    // "rates=1,2" in an argument string arrives as rates=1 plus a key "2"
    // without value: refuse it rather than silently use a shorter list.
    for (const auto &kv : args) {
        char *end = nullptr;
        // The check fires only when strtod consumes the whole key and the value is empty, so a key
        // such as "2" with no value is caught.
        std::strtod(kv.first.c_str(), &end);
        if (kv.second.empty() && !kv.first.empty() && end && *end == '\0')
            throw std::runtime_error("list item '" + kv.first +
                                     "' outside its key: separate list items with ';' or ':' in argument strings");
    }

    if (has("hwkey")) c.hwKey = get("hwkey");
    if (has("hw_serial")) c.hwSerial = get("hw_serial");
    if (has("serial_key")) c.serialKey = get("serial_key");
    // An explicitly empty serial_key is refused, because the hardware info needs a key to carry
    // the serial.
    if (c.serialKey.empty()) badValue("serial_key", "");
    if (has("serial")) {
        c.serialFilterGiven = true;
        c.serialFilter = get("serial");
        // "serial=none" alone asks for a unit that reports no serial.
        if (c.serialFilter == "none" && !has("hw_serial")) c.hwSerial = "none";
    }
    if (c.hwSerial == "none") c.hwSerial.clear();
    flag("fail_open", c.failOpen);

    uint64_t n = c.rxChannels;
    cnt("channels", n);
    // RX channels must be 1 to 64; TX channels below may be 0 to 64.
    if (n < 1 || n > 64) badValue("channels", get("channels"));
    c.rxChannels = n;
    n = c.txChannels;
    cnt("tx_channels", n);
    if (n > 64) badValue("tx_channels", get("tx_channels"));
    c.txChannels = n;

    num("freq_min", c.freqMin);
    num("freq_max", c.freqMax);
    // A minimum above the maximum is refused, for example freq_min=7G with the default maximum of
    // 6e9.
    if (c.freqMin > c.freqMax) badValue("freq_max", get("freq_max"));
    num("freq", c.freqInit);

    if (has("rates")) {
        c.rates.clear();
        // The list replaces the defaults entirely, and every item must be positive.
        for (const auto &item : splitList(get("rates"))) {
            double r = toNumber("rates", item);
            if (r <= 0) badValue("rates", get("rates"));
            c.rates.push_back(r);
        }
    }
    if (has("rate_min") || has("rate_max")) {
        c.rateRangeGiven = true;
        // The bounds default to the extremes of the rate list before either key overrides them.
        // With the default rates and only rate_max=3M, the range is 250000 to 3000000.
        c.rateMin = c.rates.empty() ? 0 : *std::min_element(c.rates.begin(), c.rates.end());
        c.rateMax = c.rates.empty() ? 0 : *std::max_element(c.rates.begin(), c.rates.end());
        num("rate_min", c.rateMin);
        num("rate_max", c.rateMax);
        if (c.rateMin < 0 || c.rateMin > c.rateMax) badValue("rate_min", has("rate_min") ? get("rate_min") : "");
    }
    num("rate", c.rateInit);
    if (c.rateInit <= 0) badValue("rate", get("rate"));

    num("bw_min", c.bwMin);
    num("bw_max", c.bwMax);
    num("gain_min", c.gainMin);
    num("gain_max", c.gainMax);
    if (c.gainMin > c.gainMax) badValue("gain_max", has("gain_max") ? get("gain_max") : "");
    if (has("gains")) {
        c.gainElements.clear();
        // The value "none" leaves the unit with no gain elements.
        if (get("gains") != "none") c.gainElements = splitList(get("gains"));
    }
    flag("agc", c.agcSupported);

    if (has("format")) {
        // CS8 is refused as a native format even though parseFormat knows it.
        if (!parseFormat(get("format"), c.nativeFormat) || c.nativeFormat == SampleFormat::CS8)
            badValue("format", get("format"));
    }
    // Full scale follows the native format: 32768 for CS16, 128 for CU8, 1.0 for CF32.
    c.fullScale = c.nativeFormat == SampleFormat::CS16 ? 32768.0 : c.nativeFormat == SampleFormat::CU8 ? 128.0 : 1.0;

    if (has("signal")) {
        const std::string &s = get("signal");
        if (s == "counter") c.signal = SignalKind::Counter;
        else if (s == "tone") c.signal = SignalKind::Tone;
        else if (s == "fm") c.signal = SignalKind::Fm;
        else if (s == "zero") c.signal = SignalKind::Zero;
        else badValue("signal", s);
    }
    flag("counter_reset", c.counterReset);
    num("tone_hz", c.toneHz);
    num("tone_amp", c.toneAmp);
    if (has("tone_file")) c.toneFile = get("tone_file");
    num("fm_hz", c.fmHz);
    num("fm_dev", c.fmDev);
    if (c.fmDev < 0) badValue("fm_dev", get("fm_dev"));
    num("fm_audio_hz", c.fmAudioHz);
    if (c.fmAudioHz < 0) badValue("fm_audio_hz", get("fm_audio_hz"));
    num("noise", c.noise);
    if (c.noise < 0) badValue("noise", get("noise"));
    cnt("seed", c.seed);

    if (has("pace")) {
        if (get("pace") == "realtime") c.realtime = true;
        else if (get("pace") == "fast") c.realtime = false;
        else badValue("pace", get("pace"));
    }
    uint64_t mtu = c.mtu;
    cnt("mtu", mtu);
    if (mtu < 1 || mtu > (1u << 24)) badValue("mtu", get("mtu"));
    c.mtu = mtu;

    flag("fail_activate", c.failActivate);
    flag("fail_setup", c.failSetup);
    if (has("fail_file")) c.failFile = get("fail_file");
    cnt("zero_reads", c.zeroReads);
    cnt("timeouts", c.timeouts);
    cnt("timeout_every", c.timeoutEvery);
    cnt("overflow_every", c.overflowEvery);
    if (has("error_after")) {
        c.errorAfterGiven = true;
        cnt("error_after", c.errorAfter);
    }
    if (has("fail_setting")) c.failSettings = splitList(get("fail_setting"));
    if (has("refuse_rate")) {
        double r = toNumber("refuse_rate", get("refuse_rate"));
        // A value of 1 refuses every rate and a value above 1 refuses that single rate. 0 refuses
        // nothing, and anything else, such as 0.5 or -3, is an error.
        if (r == 1) c.refuseAllRates = true;
        else if (r > 1) c.refuseRate = r;
        else if (r != 0) badValue("refuse_rate", get("refuse_rate"));
    }

    if (has("log")) c.logPath = get("log");
    if (has("tx_file")) c.txFile = get("tx_file");
    flag("tx_partial", c.txPartial);
    return c;
}

bool serialMatches(const SimRadioConfig &cfg)
{
    // No filter accepts any unit. The filter "none" accepts only a unit without a serial; any
    // other filter must equal the serial exactly.
    if (!cfg.serialFilterGiven) return true;
    if (cfg.serialFilter == "none") return cfg.hwSerial.empty();
    return cfg.serialFilter == cfg.hwSerial;
}

std::string formatValue(double v)
{
    char buf[64];
    // -0.0 compares equal to 0, so this assignment turns it into +0 before printing.
    if (v == 0) v = 0;  // no "-0"
    // Integral values below 1e18 print as whole numbers (1e8 gives "100000000"); others such as
    // 0.1 use %.15g.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e18)
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else
        std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

}  // namespace simradio
