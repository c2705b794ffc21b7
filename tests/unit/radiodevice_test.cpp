// The radio device interface (with a device of our own), its sample FIFO,
// the sub-band capture, and the device registry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/fftshiftfilter.h"
#include "js/objects/jsradio.h"
#include "radio/radiodevice.h"
#include "radio/radiodevicefactory.h"
#include "radio/subbandcapture.h"
#include "radiotestsupport.h"

namespace {

// Captures hand out a fixed signal, sample k of the whole stream being sig(k).
class FakeDevice : public StubDevice {
public:
    FakeDevice(const char* hw, const char* sn, uint64_t rate = 1000000, int64_t freq = 100000000)
        : StubDevice(hw, sn, rate, freq) {}
    CpxBlock* capture(uint32_t n, const StopPredicate& = StopPredicate()) override {
        lastCapture = n;
        CpxBlock* b = new_cpx_block(n);
        if (!b) return nullptr;
        for (uint32_t i = 0; i < n; i++) b->cpx()[i] = sig(i);
        b->length = n;
        return b;
    }

    TYPECPX sig(uint32_t k) const {
        double a = 2 * M_PI * toneCycles * k;
        return {static_cast<float>(0.5 * std::cos(a) + 0.001 * ((k * 7919) % 13)),
                static_cast<float>(0.5 * std::sin(a) - 0.001 * ((k * 104729) % 11))};
    }
    double toneCycles = 0.0;
    uint32_t lastCapture = 0;
};

}  // namespace

TEST(RadioDevice, KeyForms) {
    struct Case {
        const char* hw;
        const char* sn;
        const char* key;
    } cases[] = {{"HackRF", "1234", "HackRF:1234"}, {"HackRF", nullptr, "HackRF:"}, {nullptr, "77", ":77"}};
    for (const Case& c : cases) {
        FakeDevice d(c.hw, c.sn);
        const char* k1 = d.getKey();
        EXPECT_STREQ(k1, c.key);
        EXPECT_EQ(d.getKey(), k1);  // one allocation, built once
    }
}

TEST(RadioDevice, BaseDefaults) {
    FakeDevice d("X", "1");
    EXPECT_FALSE(d.isMultiChannel());
    EXPECT_EQ(d.channelCount(), 1);
    EXPECT_TRUE(d.isReady());
    EXPECT_EQ(d.getGainStageCount(), 1);
    EXPECT_FLOAT_EQ(d.getFullScale(), 1.0f);
    EXPECT_FALSE(d.setExternalClockRef(true, 10e6f));
    uint64_t* aux = d.getAuxRecord();
    EXPECT_EQ(aux[0] + aux[1] + aux[2], 0u);
    EXPECT_FALSE(d.hasTX());
    EXPECT_FALSE(d.txOn(433000000, 250000));
    EXPECT_FALSE(d.txOff());
    // The base takes the block over and frees it (ASan checks the free).
    EXPECT_FALSE(d.txQueueAddBlock(new_cpx_block(16)));
    CS16SampleQueue q("", 2);
    CpxSampleQueue data("", 2);
    StreamControlQueue control("", 2);
    tune_request step{1, 0, 100000000, 1000, 0};
    EXPECT_FALSE(d.multiCaptureCS16(&q, &step, 1));
    EXPECT_FALSE(d.streamTo(&data, &control));
    EXPECT_TRUE(q.isEmpty() && data.isEmpty() && control.isEmpty());
    EXPECT_FALSE(d.isBusy());
    d.setBusy(1);
    EXPECT_TRUE(d.isBusy());
    d.setBusy(0);
}

TEST(SampleFifo, PushPopAndGrowth) {
    SampleFifo f;
    std::vector<TYPECPX> a(100);
    for (int i = 0; i < 100; i++) a[i] = {static_cast<float>(i), 0};
    f.push(a.data(), 100);
    EXPECT_EQ(f.capacity(), 200);
    EXPECT_EQ(f.available(), 100);
    std::vector<TYPECPX> out(300);
    EXPECT_EQ(f.pop(101, out.data()), 0);  // too many: nothing taken
    EXPECT_EQ(f.available(), 100);
    EXPECT_EQ(f.pop(30, out.data()), 30);
    EXPECT_FLOAT_EQ(out[29].re, 29.0f);
    // 70 unread; 150 more do not fit in 200: grows by 300, keeps the order.
    std::vector<TYPECPX> b(150);
    for (int i = 0; i < 150; i++) b[i] = {static_cast<float>(100 + i), 0};
    f.push(b.data(), 150);
    EXPECT_EQ(f.capacity(), 500);
    EXPECT_EQ(f.available(), 220);
    EXPECT_EQ(f.pop(220, out.data()), 220);
    for (int i = 0; i < 220; i++) ASSERT_FLOAT_EQ(out[i].re, static_cast<float>(30 + i));
    EXPECT_EQ(f.available(), 0);
}

// The reference of a sub-band capture: the whole raw stream through one
// filter, every d-th output sample from the first.
static std::vector<TYPECPX> reference_subband(const FakeDevice& dev, uint32_t raw, int d, float offset, float bw,
                                              size_t count) {
    std::vector<TYPECPX> in(raw);
    for (uint32_t i = 0; i < raw; i++) in[i] = dev.sig(i);
    FFTShiftFilter f;
    f.initLowPass(static_cast<int>(raw), static_cast<int>(raw), 2048, bw);
    if (std::fabs(offset) > 1) f.setShift(offset, static_cast<double>(dev.getRxSampleRate()));
    f.pushSamples(in.data(), raw);
    std::vector<TYPECPX> all(f.outputCount());
    f.popSamples(all.data(), 0);
    std::vector<TYPECPX> out;
    for (size_t i = 0; i < all.size() && out.size() < count; i += d) out.push_back(all[i]);
    return out;
}

TEST(SubBandCapture, KeepsTheSampleGridAcrossChunks) {
    struct Case {
        int count, d;
        float offset, bw;
    } cases[] = {
        {1000, 1, 0.0f, 1.0f},           // small count: the filter's remainder is returned
        {40000, 4, 25000.0f, 0.25f},     // spacing continues over 32768-sample chunks
        {20000, 7, -130000.0f, 1.0f / 7},  // 32768 is not a multiple of 7
        {5000, 3, 0.5f, 0.33f},          // below 1 Hz: no shift
    };
    for (const Case& c : cases) {
        FakeDevice dev("Sub", "1", 1000000, 433000000);
        dev.toneCycles = 0.03;
        CpxBlock* b = SubBandCapture(c.count, c.d, c.offset, c.bw).capture(dev);
        ASSERT_NE(b, nullptr);
        const uint32_t raw = static_cast<uint32_t>(c.count) * c.d + 32768;
        EXPECT_EQ(dev.lastCapture, raw);
        EXPECT_EQ(b->length, static_cast<uint32_t>(c.count)) << c.count << "/" << c.d;
        EXPECT_EQ(b->capacity, static_cast<uint32_t>(c.count));
        EXPECT_EQ(b->sampleRate, 1000000u / c.d);
        EXPECT_EQ(b->centerFrequency, static_cast<int64_t>(433000000.0f + c.offset));
        EXPECT_EQ(b->channels, 1u);
        EXPECT_EQ(b->floatdata, 1);
        std::vector<TYPECPX> ref = reference_subband(dev, raw, c.d, c.offset, c.bw, c.count);
        ASSERT_EQ(ref.size(), b->length);
        for (uint32_t i = 0; i < b->length; i++) {
            // The shift's phase runs per push in chunks here and whole in the
            // reference: equal up to single-precision rounding.
            ASSERT_NEAR(b->cpx()[i].re, ref[i].re, 2e-4) << i;
            ASSERT_NEAR(b->cpx()[i].im, ref[i].im, 2e-4) << i;
        }
        free_cpx_block(b);
    }
}

TEST(SubBandCapture, RefusesBadArguments) {
    FakeDevice dev("Sub", "2");
    EXPECT_EQ(SubBandCapture(-1, 1, 0, 1).capture(dev), nullptr);
    EXPECT_EQ(SubBandCapture(10, 0, 0, 1).capture(dev), nullptr);
    // count x d beyond what a capture may hold: refused before any capture.
    EXPECT_EQ(SubBandCapture(2000000000, 2000, 0, 1).capture(dev), nullptr);
    // An offset that moves the centre off every frequency a block can carry.
    for (float offset : {NAN, INFINITY, -INFINITY, 1e30f, -1e30f})
        EXPECT_EQ(SubBandCapture(10, 1, offset, 1).capture(dev), nullptr) << offset;
    EXPECT_EQ(dev.lastCapture, 0u);
    CpxBlock* b = SubBandCapture(0, 1, 0, 1).capture(dev);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, 0u);
    free_cpx_block(b);
}

// The decimation is the largest whose output rate still holds the bandwidth;
// the relative bandwidth is the whole-Hz output rate over the input rate.
TEST(SubBandCapture, DecimationFromBandwidth) {
    struct Case {
        float rate;
        int bw;
        int d;
        float rel;
    } cases[] = {
        {2400000, 250000, 9, 266666.0f / 2400000.0f},   // 266666.67 Hz out, cut to whole Hz
        {2400000, 2400000, 1, 1.0f},
        {2400000, 3000000, 1, 1.0f},                    // wider than the stream: no decimation
        {1000000, 250000, 4, 0.25f},
        {2400000, 1, 2400000, 1.0f / 2400000.0f},       // 1 Hz out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.bw));
        float rel = 0;
        const int d = JSRadio::subBandDecimation(c.rate, c.bw, &rel);
        EXPECT_EQ(d, c.d);
        EXPECT_FLOAT_EQ(rel, c.rel);
        if (c.bw <= c.rate) {
            EXPECT_GE(c.rate / d, c.bw) << "the output rate no longer holds the band";
            EXPECT_LT(c.rate / (d + 1), c.bw) << "a larger decimation would have held it";
        }
    }
}

TEST(RadioDeviceFactory, RegistersOneDevicePerKey) {
    RadioDeviceFactory& reg = RadioDeviceFactory::instance();
    EXPECT_EQ(reg.findDevice("Fake:none-yet"), nullptr);
    EXPECT_EQ(reg.findDevice(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(reg.addDevice(nullptr, true), nullptr);
    const size_t before = reg.deviceCount();

    const std::string serial = uniqueName("A1"), lower = "a" + serial.substr(1);
    const std::string keyText = "FakeReg:" + serial;
    FakeDevice* a = new FakeDevice("FakeReg", serial.c_str());
    std::shared_ptr<RadioDevice> pa = reg.addDevice(a, true);
    EXPECT_EQ(pa.get(), a);
    EXPECT_EQ(reg.findDevice(keyText.c_str()).get(), a);
    EXPECT_EQ(reg.findDevice(keyText.c_str()).get(), a);
    const char* key = keyText.c_str();
    EXPECT_EQ(reg.findDevice(&key).get(), a);

    // Same key: the registered device comes back, the new one stays ours.
    FakeDevice second("FakeReg", serial.c_str());
    EXPECT_EQ(reg.addDevice(&second, true).get(), a);
    EXPECT_EQ(reg.deviceCount(), before + 1);

    // Keys are case-sensitive.
    FakeDevice* c = new FakeDevice("fakereg", lower.c_str());
    EXPECT_EQ(reg.addDevice(c, false).get(), c);
    EXPECT_EQ(reg.deviceCount(), before + 2);
    EXPECT_FALSE(reg.setObserver(nullptr));
}
