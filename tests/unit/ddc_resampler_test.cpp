// The native side of "DDC" and "Resampler": waits that a stop ends, two
// writers on one resampler, the written block left alone, and a
// demodulator the DDC keeps alive.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "dsp/ammodem.h"
#include "dsp/nbfmmodem.h"
#include "js/objects/jresampler.h"
#include "js/objects/jsddc.h"
#include "testsupport.h"

namespace {

CpxBlockPtr toneBlock(uint32_t n, uint64_t rate, double hz) {
    CpxBlockPtr b(new_cpx_block(n));
    b->length = n;
    b->sampleRate = rate;
    b->centerFrequency = 100000000;
    for (uint32_t i = 0; i < n; i++) {
        b->cpx()[i].re = static_cast<float>(0.5 * std::cos(2 * M_PI * hz * i / rate));
        b->cpx()[i].im = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / rate));
    }
    return b;
}

}  // namespace

TEST(ResamplerNative, TwoWritersAndAReaderShareOneResampler) {
    JResampler r(nullptr, nullptr);
    const int perWriter = 30;
    const uint32_t n = 4096;
    std::atomic<uint64_t> outputs{0};
    std::atomic<bool> failed{false};
    withinDeadline(60, "two writers and a reader", [&] {
        auto writer = [&] {
            CpxBlockPtr b = toneBlock(n, 48000, 1000);
            for (int i = 0; i < perWriter; i++)
                if (r.write(b.get(), 1.0f, nullptr) != JResampler::WriteResult::Done) failed = true;
        };
        std::thread w1(writer), w2(writer);
        for (int i = 0; i < 2 * perWriter; i++) {
            CpxBlockPtr out(r.pop(nullptr));
            outputs += out->length;
        }
        w1.join();
        w2.join();
    });
    EXPECT_FALSE(failed);
    // Ratio 1: as many outputs as inputs, whichever writer ran first.
    EXPECT_EQ(outputs.load(), uint64_t(2) * perWriter * n);
}

TEST(ResamplerNative, AStopEndsTheWaitsOfWriteAndRead) {
    JResampler r(nullptr, nullptr);
    std::atomic<bool> stop{false};
    StopPredicate stopped = [&] { return stop.load(); };
    withinDeadline(30, "stopped resampler waits", [&] {
        EXPECT_EQ(r.pop([] { return true; }), nullptr);
        // Eleven chunks for a queue of ten: the write waits until the stop.
        CpxBlockPtr big = toneBlock(11 * JResampler::kChunk, 48000, 0);
        std::thread t([&] {
            EXPECT_EQ(r.write(big.get(), 1.0f, stopped), JResampler::WriteResult::Stopped);
        });
        EXPECT_TRUE(waitUntil([&] { return r.queued() == JResampler::kQueueCapacity; }));
        stop = true;
        t.join();
    });
    EXPECT_EQ(r.queued(), JResampler::kQueueCapacity);
}

TEST(DdcNative, WriteLeavesTheBlockAloneAndAStopEndsItsWait) {
    JSDDC d(nullptr, nullptr);
    d.setOutBandwidth(48000);
    CpxBlockPtr in = toneBlock(11 * JSDDC::kDefaultChunk, 48000, 1000);
    CpxBlockPtr copy(copy_cpx_block(in.get()));
    std::atomic<bool> stop{false};
    withinDeadline(30, "stopped DDC write", [&] {
        std::thread t([&] {
            EXPECT_EQ(d.push(in.get(), [&] { return stop.load(); }), JSDDC::PushResult::Stopped);
        });
        EXPECT_TRUE(waitUntil([&] { return d.queued() == JSDDC::kQueueCapacity; }));
        // The DDC's lock is free while the write waits.
        d.setAgc(false);
        EXPECT_FALSE(d.setCenter(30000));
        stop = true;
        t.join();
    });
    EXPECT_EQ(0, memcmp(in->samples, copy->samples, in->length * sizeof(TYPECPX)));
    // A full queue refuses the next block before any work.
    EXPECT_EQ(d.push(in.get(), nullptr), JSDDC::PushResult::Refused);
}

TEST(DdcNative, KeepsItsDemodulatorAlive) {
    JSDDC d(nullptr, nullptr);
    d.setOutBandwidth(48000);
    auto fm = LockedShare<NbfmModem>::make();
    ASSERT_TRUE(fm.use([](NbfmModem& m) { return m.configure(0.5f); }));
    std::weak_ptr<NbfmModem> watch = fm.watch();
    d.setDemodulator(fm.as<AnalogDemodulator>());
    fm = LockedShare<NbfmModem>();
    ASSERT_FALSE(watch.expired());
    CpxBlockPtr in = toneBlock(4800, 48000, 1200);
    ASSERT_EQ(d.push(in.get(), nullptr), JSDDC::PushResult::Done);
    CpxBlockPtr out(d.pop());
    ASSERT_TRUE(out);
    // A steady carrier 1200 Hz off: 1200 / 48000 / 0.5 in both parts.
    EXPECT_NEAR(out->cpx()[100].re, 0.05f, 1e-3);
    EXPECT_EQ(out->cpx()[100].re, out->cpx()[100].im);
}

// Two DDCs on two threads demodulate with one modem while its script side
// reconfigures and demodulates it: the share's lock serialises them all
// (the thread-checker build sees any call that it does not).
TEST(DdcNative, ADemodulatorSharedAcrossThreads) {
    auto fm = LockedShare<NbfmModem>::make();
    ASSERT_TRUE(fm.use([](NbfmModem& m) { return m.configure(0.5f); }));
    JSDDC a(nullptr, nullptr), b(nullptr, nullptr);
    for (JSDDC* d : {&a, &b}) {
        d->setOutBandwidth(48000);
        d->setDemodulator(fm.as<AnalogDemodulator>());
    }
    CpxBlockPtr in = toneBlock(4800, 48000, 1200);
    std::atomic<int> done{0};
    withinDeadline(60, "shared demodulator", [&] {
        auto writer = [&](JSDDC* d) {
            for (int i = 0; i < 20; i++) {
                EXPECT_EQ(d->push(in.get(), nullptr), JSDDC::PushResult::Done);
                CpxBlockPtr out(d->pop());
                EXPECT_TRUE(out);
            }
            done++;
        };
        std::thread t1(writer, &a), t2(writer, &b);
        while (done.load() < 2) {
            fm.use([](NbfmModem& m) { return m.configure(0.5f); });
            FloatBlockPtr y(fm.use([&](NbfmModem& m) { return m.demodulate(in.get()); }));
            EXPECT_TRUE(y);
        }
        t1.join();
        t2.join();
    });
}

TEST(ModemsNative, RefusedParametersChangeNothing) {
    NbfmModem fm;
    for (float v : {0.0f, -0.5f, 1.0001f, NAN, INFINITY}) {
        EXPECT_FALSE(fm.configure(v)) << v;
        EXPECT_EQ(fm.index(), NbfmModem::kDefaultIndex) << v;
    }
    AmModem am;
    EXPECT_FALSE(am.configure(0.0f, AmModem::DSB, false));
    EXPECT_FALSE(am.configure(0.5f, 3, false));
    EXPECT_FALSE(am.isConfigured());
    ASSERT_TRUE(am.configure(0.3f, AmModem::LSB, true));
    EXPECT_FALSE(am.configure(NAN, AmModem::USB, true));
    EXPECT_EQ(am.type(), uint32_t(AmModem::LSB));
    EXPECT_FLOAT_EQ(am.index(), 0.3f);
    // Before any configure the FM demodulator leaves samples alone.
    NbfmModem fresh;
    TYPECPX s[2] = {{0.25f, -0.5f}, {1.0f, 2.0f}};
    fresh.demodulateInPlace(s, 2);
    EXPECT_EQ(s[0].re, 0.25f);
    EXPECT_EQ(s[1].im, 2.0f);
}
