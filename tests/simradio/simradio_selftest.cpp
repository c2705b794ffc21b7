// Self-test of the simulated device, opened the way the radio layer opens
// devices: through SoapySDR's factory, with the module found on
// SOAPY_SDR_PLUGIN_PATH.

#include <SoapySDR/Device.h>
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Dev = std::unique_ptr<SoapySDR::Device, void (*)(SoapySDR::Device *)>;

// Wraps SoapySDR::Device::make in a unique_ptr whose deleter calls unmake, so each device is
// released through the factory when its test scope ends. make throws rather than answering null
// when the arguments select no unit.
Dev open(const std::string &args)
{
    return Dev(SoapySDR::Device::make(args), [](SoapySDR::Device *d) { SoapySDR::Device::unmake(d); });
}

// Builds a per-process temp path, with the pid keeping concurrent test runs apart. It deletes any
// leftover file first because both the call log and tx_file append, so a stale file would add
// lines or bytes to the expected contents.
std::string tempPath(const std::string &name)
{
    std::string p = ::testing::TempDir() + "simradio_" + std::to_string(::getpid()) + "_" + name;
    std::remove(p.c_str());
    return p;
}

// Answers the file's lines without their newline characters. A missing file gives an empty list,
// which then fails the comparison with the expected log.
std::vector<std::string> readLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Reads exactly n samples in chunks of at most `chunk`, checking that no read
// answers more than asked or more than the MTU.
template <typename T>
std::vector<T> readAll(SoapySDR::Device &d, SoapySDR::Stream *s, size_t n, size_t chunk)
{
    // Holds 2 * n values because every sample is an interleaved I/Q pair; the write pointer below
    // advances by 2 * got values for the same reason.
    std::vector<T> out(2 * n);
    size_t got = 0;
    const size_t mtu = d.getStreamMTU(s);
    while (got < n) {
        void *buffs[] = {out.data() + 2 * got};
        int flags = 0;
        long long t = 0;
        // Asks for at most `chunk` and at most what remains, so tests can place read boundaries
        // where they choose. For example, 2500 samples in chunks of 1500 with mtu=1000 asks 1500,
        // 1500, 500 and receives 1000, 1000, 500.
        const size_t ask = std::min(chunk, n - got);
        // Uses a 100000 microsecond time-out. Any non-positive answer (an error code or zero) is
        // reported and ends the loop, leaving the rest of the buffer zero-filled.
        int r = d.readStream(s, buffs, ask, flags, t, 100000);
        EXPECT_GT(r, 0);
        if (r <= 0) break;
        EXPECT_LE(size_t(r), ask);
        EXPECT_LE(size_t(r), mtu);
        got += r;
    }
    return out;
}

// Counter values back to the sample index k.
template <typename T>
std::vector<uint64_t> counterOf(const std::vector<T> &iq)
{
    // Rebuilds k by the counter signal's pair rule: one-byte types as I + 256 * Q (k mod 2^16),
    // wider types as I + 32768 * Q (k mod 2^30). For example, CS16 I = 10432, Q = 1 gives k =
    // 43200. Float values are the integers the device wrote, so the conversion is exact.
    std::vector<uint64_t> k(iq.size() / 2);
    for (size_t i = 0; i < k.size(); ++i) {
        if (sizeof(T) == 1)
            k[i] = uint8_t(iq[2 * i]) + 256u * uint8_t(iq[2 * i + 1]);
        else
            k[i] = uint64_t(iq[2 * i]) + 32768u * uint64_t(iq[2 * i + 1]);
    }
    return k;
}

// Checks that the decoded indices run without gap or repeat from `first`, wrapping at `modulo`.
// ASSERT_EQ returns from this helper at the first mismatch, so one failure is printed per run.
void expectRun(const std::vector<uint64_t> &k, uint64_t first, uint64_t modulo)
{
    for (size_t i = 0; i < k.size(); ++i) {
        ASSERT_EQ(k[i], (first + i) % modulo) << "sample " << i;
    }
}

// Complex amplitude of frequency f (Hz) in the samples.
std::complex<double> dft(const std::vector<float> &iq, double f, double rate)
{
    // Correlates the samples with exp(-j*2*pi*f*i/rate) and averages, so a tone A*exp(+j*2*pi*f*t)
    // at exactly f yields magnitude A. A tone at another frequency that completes whole cycles in
    // the window contributes zero: 4000 samples at 1e6 hold 400 cycles of 100 kHz and 100 cycles
    // of 25 kHz.
    std::complex<double> acc = 0;
    const size_t n = iq.size() / 2;
    for (size_t i = 0; i < n; ++i)
        acc += std::complex<double>(iq[2 * i], iq[2 * i + 1]) * std::polar(1.0, -2 * M_PI * f * i / rate);
    return acc / double(n);
}

TEST(SimRadioOpen, MismatchedArgumentsOpenNothing)
{
    const char *cases[] = {
        "driver=simradio,serial=NOPE",         // serial filter against the default unit
        "driver=simradio,hw_serial=A,serial=B",
        "driver=simradio,fail_open=1",
        "driver=simradio,channels=two",        // malformed value
        "driver=simradio,signal=fm,fm_dev=-1", // deviation and audio frequency are not negative
        "driver=simradio,signal=fm,fm_audio_hz=-5",
        "driver=simradio,rates=250000,1000000", // list split by the argument string
        "driver=nosuchdriver",
        "serial=NOPE",                          // no driver key: find still filters
    };
    // Each argument string must be refused by all three entry points alike: enumerate answers an
    // empty list, make throws, and the C function answers null.
    for (const char *args : cases) {
        SCOPED_TRACE(args);
        EXPECT_TRUE(SoapySDR::Device::enumerate(args).empty());
        EXPECT_THROW(SoapySDR::Device::make(args), std::runtime_error);
        // the C interface, as the radio layer calls it
        EXPECT_EQ(SoapySDRDevice_makeStrArgs(args), nullptr);
    }
}

TEST(SimRadioOpen, IdentityFromArguments)
{
    auto found = SoapySDR::Device::enumerate("driver=simradio,extra=1");
    // A key the device does not know comes back unchanged in the find result, alongside driver and
    // serial.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["driver"], "simradio");
    EXPECT_EQ(found[0]["serial"], "SIM0001");
    EXPECT_EQ(found[0]["extra"], "1");

    // infoKey defaults to "serial", so only the serial_key case has to name it. A null serial
    // marks a unit without serial.
    struct Case { const char *args, *hwkey, *serial, *infoKey = "serial"; } cases[] = {
        {"driver=simradio", "SimRadio", "SIM0001"},
        {"driver=simradio,serial=SIM0001", "SimRadio", "SIM0001"},
        {"driver=simradio,hw_serial=B7,serial=B7,hwkey=R820T", "R820T", "B7"},
        {"driver=simradio,serial=none", "SimRadio", nullptr},
        {"driver=simradio,hw_serial=none", "SimRadio", nullptr},
        {"", "SimRadio", "SIM0001"},  // an open query finds the unit as well
        {"driver=simradio,serial_key=boardSerialNumber", "SimRadio", "SIM0001", "boardSerialNumber"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        auto d = open(c.args);
        EXPECT_EQ(d->getDriverKey(), "simradio");
        EXPECT_EQ(d->getHardwareKey(), c.hwkey);
        auto info = d->getHardwareInfo();
        // The hardware info holds exactly the serial entry, or nothing when the unit has no
        // serial.
        EXPECT_EQ(info.size(), c.serial ? 1u : 0u);
        if (c.serial) {
            EXPECT_EQ(info[c.infoKey], c.serial);
        }
    }
}

TEST(SimRadioSettings, RangesAndReadBack)
{
    // The k and M suffixes and the ';' separator are used because a ',' would split the argument
    // string itself.
    auto d = open("driver=simradio,channels=2,tx_channels=0,rates=250k;1M,freq_min=24e6,freq_max=1.7e9,"
                  "gain_min=0,gain_max=40,format=CU8");
    EXPECT_EQ(d->getNumChannels(SOAPY_SDR_RX), 2u);
    EXPECT_EQ(d->getNumChannels(SOAPY_SDR_TX), 0u);
    auto fr = d->getFrequencyRange(SOAPY_SDR_RX, 0);
    ASSERT_EQ(fr.size(), 1u);
    EXPECT_EQ(fr[0].minimum(), 24e6);
    EXPECT_EQ(fr[0].maximum(), 1.7e9);
    auto sr = d->getSampleRateRange(SOAPY_SDR_RX, 0);
    // There is one single-rate range per listed rate, so the second range is [1e6, 1e6].
    ASSERT_EQ(sr.size(), 2u);
    EXPECT_EQ(sr[1].minimum(), 1e6);
    EXPECT_EQ(sr[1].maximum(), 1e6);
    EXPECT_EQ(d->listSampleRates(SOAPY_SDR_RX, 0), (std::vector<double>{250000, 1000000}));
    EXPECT_EQ(d->getGainRange(SOAPY_SDR_RX, 0).maximum(), 40);
    EXPECT_EQ(d->listGains(SOAPY_SDR_RX, 0), (std::vector<std::string>{"LNA", "VGA"}));
    EXPECT_TRUE(d->hasGainMode(SOAPY_SDR_RX, 0));
    EXPECT_EQ(d->listAntennas(SOAPY_SDR_RX, 0), (std::vector<std::string>{"RX", "TX"}));
    double fs = 0;
    EXPECT_EQ(d->getNativeStreamFormat(SOAPY_SDR_RX, 0, fs), "CU8");
    // The CU8 native full scale of 128 matches the offset-binary decoding (v - 127) / 128.
    EXPECT_EQ(fs, 128.0);

    // Every setter targets channel 1, so the later read-back of channel 0 shows that the channels
    // keep separate state.
    d->setFrequency(SOAPY_SDR_RX, 1, 433.92e6);
    d->setSampleRate(SOAPY_SDR_RX, 1, 1e6);
    d->setBandwidth(SOAPY_SDR_RX, 1, 800e3);
    // 33.5 lies inside 0..40 and reads back unrounded. The LNA element is stored apart from the
    // overall gain.
    d->setGain(SOAPY_SDR_RX, 1, 33.5);
    d->setGain(SOAPY_SDR_RX, 1, "LNA", 12);
    d->setGainMode(SOAPY_SDR_RX, 1, true);
    d->setAntenna(SOAPY_SDR_RX, 1, "TX");
    d->writeSetting("biastee", "true");
    EXPECT_EQ(d->getFrequency(SOAPY_SDR_RX, 1), 433.92e6);
    EXPECT_EQ(d->getSampleRate(SOAPY_SDR_RX, 1), 1e6);
    EXPECT_EQ(d->getBandwidth(SOAPY_SDR_RX, 1), 800e3);
    EXPECT_EQ(d->getGain(SOAPY_SDR_RX, 1), 33.5);
    EXPECT_EQ(d->getGain(SOAPY_SDR_RX, 1, "LNA"), 12);
    EXPECT_TRUE(d->getGainMode(SOAPY_SDR_RX, 1));
    EXPECT_EQ(d->getAntenna(SOAPY_SDR_RX, 1), "TX");
    EXPECT_EQ(d->readSetting("biastee"), "true");
    EXPECT_EQ(d->getFrequency(SOAPY_SDR_RX, 0), 100e6);  // channel 0 untouched
    // Three calls are refused here: 2e9 is above freq_max=1.7e9, channel 2 does not exist with
    // channels=2, and ANT3 is not an antenna. Each refusal throws and leaves the stored value as
    // it was, which the next check confirms.
    EXPECT_THROW(d->setFrequency(SOAPY_SDR_RX, 0, 2e9), std::runtime_error);
    EXPECT_THROW(d->setFrequency(SOAPY_SDR_RX, 2, 100e6), std::runtime_error);
    EXPECT_THROW(d->setAntenna(SOAPY_SDR_RX, 0, "ANT3"), std::runtime_error);
    EXPECT_EQ(d->getFrequency(SOAPY_SDR_RX, 0), 100e6);

    // When rate_min or rate_max is given, the device answers one continuous range instead of the
    // list. 900001 differs from every default listed rate, so the range must come from the
    // arguments.
    auto r = open("driver=simradio,rate_min=900001,rate_max=3.2e6");
    sr = r->getSampleRateRange(SOAPY_SDR_RX, 0);
    ASSERT_EQ(sr.size(), 1u);
    EXPECT_EQ(sr[0].minimum(), 900001);
    EXPECT_EQ(sr[0].maximum(), 3.2e6);
}

TEST(SimRadioCounter, ContinuousAcrossReadsFormatsAndReactivation)
{
    // mtu=1000 lets readAll check that reads asking for 1500 samples are cut to the MTU.
    auto d = open("driver=simradio,mtu=1000");
    auto *s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(d->activateStream(s), 0);
    auto a = readAll<float>(*d, s, 2500, 1500);  // reads capped at the MTU
    for (float v : a) ASSERT_EQ(v, std::floor(v));  // unscaled integers
    // CF32 receives the counter as literal integers, not scaled by 1/32768.
    expectRun(counterOf(a), 0, 1u << 30);
    ASSERT_EQ(d->deactivateStream(s), 0);
    // Deactivating and reactivating without counter_reset keeps k running, so the next read
    // resumes at 2500.
    ASSERT_EQ(d->activateStream(s), 0);
    expectRun(counterOf(readAll<float>(*d, s, 700, 300)), 2500, 1u << 30);
    d->deactivateStream(s);
    d->closeStream(s);

    // A new stream continues the device's counter: 2500 + 700 = 3200 samples have already been
    // delivered.
    s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16);
    ASSERT_EQ(d->activateStream(s), 0);
    expectRun(counterOf(readAll<int16_t>(*d, s, 40000, 1000)), 3200, 1u << 30);  // Q moves past 1
    d->closeStream(s);

    s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CU8);
    ASSERT_EQ(d->activateStream(s), 0);
    // After 3200 + 40000 samples, k starts at 43200. CU8 packs only k mod 2^16, and 43200 + 499
    // stays below 65536, so no wrap occurs.
    expectRun(counterOf(readAll<uint8_t>(*d, s, 500, 1000)), 43200, 1u << 16);
    d->closeStream(s);
}

TEST(SimRadioCounter, ResetOnActivation)
{
    // With counter_reset=1, each activateStream restarts k at 0, so both 100-sample reads begin at
    // index 0.
    auto d = open("driver=simradio,counter_reset=1");
    auto *s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16);
    ASSERT_EQ(d->activateStream(s), 0);
    expectRun(counterOf(readAll<int16_t>(*d, s, 100, 100)), 0, 1u << 30);
    d->deactivateStream(s);
    ASSERT_EQ(d->activateStream(s), 0);
    expectRun(counterOf(readAll<int16_t>(*d, s, 100, 100)), 0, 1u << 30);
    d->closeStream(s);
}

TEST(SimRadioTone, BasebandFrequencyFollowsTuningWithContinuousPhase)
{
    const double rate = 1e6;
    // Tuned to 100e6, the 100.1e6 tone appears at +100 kHz baseband, inside rate/2 = 500 kHz.
    auto d = open("driver=simradio,signal=tone,tone_hz=100.1e6,noise=0.01");
    d->setSampleRate(SOAPY_SDR_RX, 0, rate);
    d->setFrequency(SOAPY_SDR_RX, 0, 100e6);
    auto *s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(d->activateStream(s), 0);
    auto a = readAll<float>(*d, s, 4000, 1000);
    EXPECT_NEAR(std::abs(dft(a, +100e3, rate)), 0.5, 0.01);  // exp(+j 2 pi (tone - f) t)
    // The mirror frequency must stay empty, because the tone is a one-sided complex exponential,
    // not a real cosine.
    EXPECT_LT(std::abs(dft(a, -100e3, rate)), 0.01);

    // The new offset is 100.1e6 - 100.125e6 = -25 kHz.
    d->setFrequency(SOAPY_SDR_RX, 0, 100.125e6);  // now at -25 kHz
    auto b = readAll<float>(*d, s, 4000, 1000);
    EXPECT_NEAR(std::abs(dft(b, -25e3, rate)), 0.5, 0.01);
    EXPECT_LT(std::abs(dft(b, +100e3, rate)), 0.01);
    // The phase runs on: the first sample after the retune continues the
    // previous sample's phase by one step of the old frequency.
    std::complex<double> last(a[a.size() - 2], a[a.size() - 1]), first(b[0], b[1]);
    // The expected step is 2*pi*100e3/1e6, about 0.63 rad. The 0.1 rad tolerance absorbs noise of
    // rms 0.01 against amplitude 0.5.
    EXPECT_NEAR(std::arg(first / last), 2 * M_PI * 100e3 / rate, 0.1);

    // 200e6 is 99.9 MHz from the tone, far beyond rate/2, so only noise remains.
    d->setFrequency(SOAPY_SDR_RX, 0, 200e6);  // tone out of band: noise only
    auto c = readAll<float>(*d, s, 4000, 1000);
    double power = 0;
    // Summing I^2 + Q^2 over 4000 samples and dividing by 4000 gives the complex mean power, whose
    // root should equal noise=0.01.
    for (float v : c) power += double(v) * v;
    EXPECT_NEAR(std::sqrt(power / 4000), 0.01, 0.002);  // complex rms = noise
    d->closeStream(s);
}

TEST(SimRadioFm, InstantaneousFrequencyFollowsTheAudioTone)
{
    // Carrier 30 kHz above the tuning, 3 kHz peak deviation by a 1.5 kHz tone:
    // the phase step between samples k and k+1 is the frequency at sample k.
    const double rate = 250000, offset = 30e3, dev = 3000, audio = 1500;
    // noise=0 and native CF32 remove both noise and quantisation, so the phase steps can be
    // checked to 0.5 Hz.
    auto d = open("driver=simradio,signal=fm,fm_hz=100.03e6,fm_dev=3000,fm_audio_hz=1500,tone_amp=0.4,noise=0,"
                  "format=CF32");
    d->setSampleRate(SOAPY_SDR_RX, 0, rate);
    d->setFrequency(SOAPY_SDR_RX, 0, 100e6);
    auto *s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(d->activateStream(s), 0);
    const size_t n = 5000;
    // Chunks of 777 put read boundaries at irregular sample indices. The loop checks every
    // adjacent pair, including pairs across boundaries, so both phases must run on between reads.
    auto a = readAll<float>(*d, s, n, 777);
    d->closeStream(s);
    for (size_t k = 0; k + 1 < n; ++k) {
        std::complex<double> x(a[2 * k], a[2 * k + 1]), y(a[2 * k + 2], a[2 * k + 3]);
        // With noise=0, the magnitude is exactly tone_amp.
        ASSERT_NEAR(std::abs(x), 0.4, 1e-6) << k;
        // The largest step, 33 kHz at k = 0 (30e3 + 3000), is well under rate/2 = 125 kHz, so arg
        // does not wrap.
        const double hz = std::arg(y / x) * rate / (2 * M_PI);
        ASSERT_NEAR(hz, offset + dev * std::cos(2 * M_PI * audio * double(k) / rate), 0.5) << k;
    }

    // Out of band: nothing but the (here absent) noise.
    auto far = open("driver=simradio,signal=fm,fm_hz=200e6,noise=0,format=CF32");
    far->setSampleRate(SOAPY_SDR_RX, 0, rate);
    far->setFrequency(SOAPY_SDR_RX, 0, 100e6);
    s = far->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(far->activateStream(s), 0);
    // The carrier, 100 MHz off tuning, is absent and noise is 0, so every value must be exactly 0.
    for (float v : readAll<float>(*far, s, 1000, 1000)) ASSERT_EQ(v, 0.0f);
    far->closeStream(s);
}

TEST(SimRadioTone, NativeFormatScaling)
{
    // CS16 values decoded with the rule (v - offset) / fullScale; for CU8 the
    // offset is fullScale - 1.
    struct Case { const char *format; double cs16Scale, cs16Offset; } cases[] = {
        {"CS16", 32768, 0},
        {"CU8", 128, 127},
        {"CF32", 32768, 0},  // no integer native scale: CS16 at 32768
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        // The same tone is read as CS16 and then as CF32, each from a new stream. Only magnitudes
        // are compared, because the two reads cover different samples of the running phase.
        auto d = open(std::string("driver=simradio,signal=tone,noise=0,format=") + c.format);
        d->setSampleRate(SOAPY_SDR_RX, 0, 1e6);
        d->setFrequency(SOAPY_SDR_RX, 0, 100e6);
        auto *s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16);
        ASSERT_EQ(d->activateStream(s), 0);
        auto v = readAll<int16_t>(*d, s, 1000, 1000);
        d->closeStream(s);
        s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
        ASSERT_EQ(d->activateStream(s), 0);
        auto f = readAll<float>(*d, s, 1000, 1000);
        d->closeStream(s);
        const double tol = c.cs16Scale == 128 ? 1.5 / 128 : 1e-4;
        for (size_t i = 0; i < 1000; ++i) {
            // Decodes with the native rule. For native CU8, CS16 carries the raw codes: v = 191
            // gives (191 - 127) / 128 = 0.5.
            std::complex<double> x((v[2 * i] - c.cs16Offset) / c.cs16Scale, (v[2 * i + 1] - c.cs16Offset) / c.cs16Scale);
            ASSERT_NEAR(std::abs(x), 0.5, tol) << i;
            ASSERT_NEAR(std::abs(std::complex<double>(f[2 * i], f[2 * i + 1])), 0.5, tol) << i;
        }
    }
}

TEST(SimRadioLog, OneLinePerCall)
{
    const std::string path = tempPath("calls.log");
    {
        // The device lives only in this block, so its destruction writes the final "close" line
        // before the file is read.
        auto d = open("driver=simradio,log=" + path);
        d->setFrequency(SOAPY_SDR_RX, 0, 100e6);
        d->setSampleRate(SOAPY_SDR_RX, 0, 2.4e6);
        d->setBandwidth(SOAPY_SDR_RX, 0, 2.4e6);
        d->setGainMode(SOAPY_SDR_RX, 0, false);
        // 20 logs as "20" because integral values use %.0f; the 10.5 on the next line keeps its
        // fraction.
        d->setGain(SOAPY_SDR_RX, 0, 20);
        d->setGain(SOAPY_SDR_RX, 0, "LNA", 10.5);
        d->setAntenna(SOAPY_SDR_RX, 0, "RX");
        d->writeSetting("direct_samp", "2");
        d->setFrequency(SOAPY_SDR_TX, 0, 145.8e6);
        auto *s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
        d->activateStream(s);
        d->deactivateStream(s);
        d->closeStream(s);
        // An explicit {0} channel list logs the same "[0]" as the default.
        s = d->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CS16, {0});
        d->closeStream(s);
        // 7e9 exceeds the default freq_max of 6e9, so the call throws, and it logs as 7000000000.
        EXPECT_THROW(d->setFrequency(SOAPY_SDR_RX, 0, 7e9), std::runtime_error);
    }
    std::vector<std::string> expected = {
        "open SimRadio SIM0001",
        "setFrequency RX 0 100000000",
        "setSampleRate RX 0 2400000",
        "setBandwidth RX 0 2400000",
        "setGainMode RX 0 0",
        "setGain RX 0 20",
        "setGain RX 0 LNA 10.5",
        "setAntenna RX 0 RX",
        "writeSetting direct_samp 2",
        "setFrequency TX 0 145800000",
        "setupStream RX CF32 [0]",
        "activateStream RX",
        "deactivateStream RX",
        "closeStream RX",
        "setupStream TX CS16 [0]",
        "closeStream TX",
        "setFrequency RX 0 7000000000",  // refused calls are logged as well
        "close",
    };
    EXPECT_EQ(readLines(path), expected);
    std::remove(path.c_str());
}

TEST(SimRadioFailures, ReadSequences)
{
    const int n = 100;
    // Each list gives the expected answers of successive n-sample reads: n is a full read, 0 an
    // empty one, and the rest are error codes.
    struct Case { const char *args; std::vector<int> codes; } cases[] = {
        {"zero_reads=2", {0, 0, n, n}},
        {"zero_reads=1,timeouts=2", {0, SOAPY_SDR_TIMEOUT, SOAPY_SDR_TIMEOUT, n}},
        {"timeout_every=3", {n, n, SOAPY_SDR_TIMEOUT, n, n, SOAPY_SDR_TIMEOUT}},
        {"overflow_every=2", {n, SOAPY_SDR_OVERFLOW, n, SOAPY_SDR_OVERFLOW}},
        {"error_after=2", {n, n, SOAPY_SDR_STREAM_ERROR, SOAPY_SDR_STREAM_ERROR}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        auto d = open(std::string("driver=simradio,") + c.args);
        auto *s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16);
        ASSERT_EQ(d->activateStream(s), 0);
        std::vector<int16_t> buf(2 * n);
        void *buffs[] = {buf.data()};
        // next holds the index the next successful read must start at. It advances only by
        // successful counts, so a match proves that failed reads consumed no samples.
        uint64_t next = 0;
        for (int want : c.codes) {
            int flags = 0;
            long long t = 0;
            ASSERT_EQ(d->readStream(s, buffs, n, flags, t, 100000), want);
            if (want > 0) {  // failed reads lose no samples
                ASSERT_EQ(counterOf(buf)[0], next);
                next += want;
            }
        }
        d->closeStream(s);
    }
}

TEST(SimRadioFailures, RefusedCallsReportThroughTheCInterface)
{
    SoapySDRDevice *d = SoapySDRDevice_makeStrArgs(
        "driver=simradio,fail_activate=1,fail_setting=agc_mode,refuse_rate=3000000");
    ASSERT_NE(d, nullptr);
    // refuse_rate=3000000 refuses only 3e6, so 2e6 succeeds and stays set after the refused call.
    EXPECT_EQ(SoapySDRDevice_setSampleRate(d, SOAPY_SDR_RX, 0, 2e6), 0);
    EXPECT_NE(SoapySDRDevice_setSampleRate(d, SOAPY_SDR_RX, 0, 3e6), 0);
    // The C layer answers nonzero and keeps the thrown message, which names the argument behind
    // the refusal.
    EXPECT_NE(std::string(SoapySDRDevice_lastError()).find("refuse_rate"), std::string::npos);
    EXPECT_EQ(SoapySDRDevice_getSampleRate(d, SOAPY_SDR_RX, 0), 2e6);
    EXPECT_EQ(SoapySDRDevice_writeSetting(d, "rfnotch", "1"), 0);
    EXPECT_NE(SoapySDRDevice_writeSetting(d, "agc_mode", "1"), 0);
    EXPECT_NE(std::string(SoapySDRDevice_lastError()).find("fail_setting"), std::string::npos);
    // Setup succeeds because only fail_activate is set. The null channel list means channel 0.
    SoapySDRStream *s = SoapySDRDevice_setupStream(d, SOAPY_SDR_RX, SOAPY_SDR_CF32, nullptr, 0, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_LT(SoapySDRDevice_activateStream(d, s, 0, 0, 0), 0);
    float buf[64];
    void *buffs[] = {buf};
    int flags = 0;
    long long t = 0;
    // After the failed activation the stream is not active, so the read answers
    // SOAPY_SDR_STREAM_ERROR.
    EXPECT_EQ(SoapySDRDevice_readStream(d, s, buffs, 32, &flags, &t, 100000), SOAPY_SDR_STREAM_ERROR);
    SoapySDRDevice_closeStream(d, s);
    SoapySDRDevice_unmake(d);

    // refuse_rate=1 refuses every rate, including the 2e6 that the first device accepted.
    d = SoapySDRDevice_makeStrArgs("driver=simradio,fail_setup=1,refuse_rate=1");
    ASSERT_NE(d, nullptr);
    EXPECT_NE(SoapySDRDevice_setSampleRate(d, SOAPY_SDR_RX, 0, 2e6), 0);
    EXPECT_EQ(SoapySDRDevice_setupStream(d, SOAPY_SDR_RX, SOAPY_SDR_CS16, nullptr, 0, nullptr), nullptr);
    EXPECT_NE(std::string(SoapySDRDevice_lastError()).find("fail_setup"), std::string::npos);
    SoapySDRDevice_unmake(d);
}

TEST(SimRadioTx, PartialWritesAppendToFile)
{
    const std::string path = tempPath("tx.cs16");
    std::vector<int16_t> data(2 * 5000);
    // The int16_t cast wraps results above 32767, so negative and positive codes both occur and
    // both bytes of each value vary.
    for (size_t i = 0; i < data.size(); ++i) data[i] = int16_t(i * 7 - 20000);
    {
        auto d = open("driver=simradio,tx_partial=1,tx_file=" + path);
        auto *s = d->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CS16);
        ASSERT_EQ(d->activateStream(s), 0);
        size_t done = 0, calls = 0;
        while (done < 5000) {
            const void *buffs[] = {data.data() + 2 * done};
            int flags = 0;
            // With tx_partial, each call takes (remaining + 1) / 2 samples: 5000 gives 2500, then
            // 1250, 625, 313, and so on until one sample remains.
            int r = d->writeStream(s, buffs, 5000 - done, flags, 0, 100000);
            ASSERT_GT(r, 0);
            // When one sample remains, (1 + 1) / 2 = 1 takes it whole, so that call is exempt from
            // the partial check.
            if (5000 - done > 1) {
                EXPECT_LT(size_t(r), 5000 - done);  // a partial write
            }
            done += r;
            ++calls;
        }
        EXPECT_GT(calls, 1u);
        d->deactivateStream(s);
        d->closeStream(s);
    }
    {
        // A second device opening the same tx_file adds to what the first wrote, so the file
        // should hold two copies of data.
        auto d = open("driver=simradio,tx_file=" + path);  // appends
        auto *s = d->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CS16);
        ASSERT_EQ(d->activateStream(s), 0);
        const void *buffs[] = {data.data()};
        int flags = 0;
        EXPECT_EQ(d->writeStream(s, buffs, 5000, flags, 0, 100000), 5000);
        d->closeStream(s);
        // TX accepts CS16 only, so a CF32 setup throws.
        EXPECT_THROW(d->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CF32), std::runtime_error);
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two copies of 5000 I/Q pairs at two bytes per value make 40000 bytes.
    ASSERT_EQ(bytes.size(), 2 * data.size() * sizeof(int16_t));
    for (size_t half = 0; half < 2; ++half) {
        for (size_t i = 0; i < data.size(); ++i) {
            const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + 2 * (half * data.size() + i);
            ASSERT_EQ(int16_t(p[0] | (p[1] << 8)), data[i]) << half << " " << i;  // little-endian
        }
    }
    std::remove(path.c_str());
}

TEST(SimRadioThreads, SettingsWhileStreaming)
{
    auto d = open("driver=simradio");
    auto *s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16);
    ASSERT_EQ(d->activateStream(s), 0);
    std::atomic<bool> done{false};
    // The tuner thread retunes, changes the gain and reads the rate in a loop while the main
    // thread streams. Settings do not touch the counter, so the run must stay unbroken from 0
    // despite the concurrent calls.
    std::thread tuner([&] {
        for (int i = 0; !done; ++i) {
            d->setFrequency(SOAPY_SDR_RX, 0, 100e6 + (i % 100) * 1e3);
            d->setGain(SOAPY_SDR_RX, 0, i % 50);
            d->getSampleRate(SOAPY_SDR_RX, 0);
        }
    });
    // 200000 samples read in 1000-sample chunks give the tuner 200 reads to interleave with.
    auto v = readAll<int16_t>(*d, s, 200000, 1000);
    done = true;
    tuner.join();
    expectRun(counterOf(v), 0, 1u << 30);
    d->closeStream(s);
}

TEST(SimRadioPacing, RealtimeReadsTakeTheSignalDuration)
{
    auto d = open("driver=simradio,pace=realtime");
    d->setSampleRate(SOAPY_SDR_RX, 0, 200000);
    auto *s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16);
    ASSERT_EQ(d->activateStream(s), 0);
    const auto t0 = std::chrono::steady_clock::now();
    // 20000 samples at 200000 Hz take 0.1 s.
    auto v = readAll<int16_t>(*d, s, 20000, 4000);  // 0.1 s of signal
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(elapsed, 0.095);  // a lower bound only: it never waits less
    // Pacing delays the reads but must not drop or repeat samples.
    expectRun(counterOf(v), 0, 1u << 30);
    d->closeStream(s);
}

}  // namespace
