// The block reframer (fixed-length blocks at a fixed step through a bounded
// buffer) and the Rayleigh bin bank fed by it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "dsp/blockreframer.h"
#include "dsp/rayleighbinbank.h"
#include "dsp/rayleighlp.h"

namespace {

// A float block whose sample i holds (first + i, 0), at 1000 Hz from time t.
CpxBlock* rampBlock(uint32_t n, uint32_t first, int64_t t = 0) {
    // The caller owns the returned block; the tests wrap it in CpxBlockPtr or hand it to a bank
    // that takes it over.
    CpxBlock* b = new_cpx_block(n, 1);
    b->length = n;
    b->sampleRate = 1000;
    b->timestamp = t;
    b->centerFrequency = 7000000;
    // The index goes into the real part so that reals() and ramp() can compare a block's content
    // as plain numbers, and any skipped or repeated sample shows up as a mismatch.
    for (uint32_t i = 0; i < n; ++i) b->cpx()[i] = TYPECPX{static_cast<float>(first + i), 0.0f};
    return b;
}

// Collects the real parts of n samples, which is the part rampBlock fills.
std::vector<float> reals(const TYPECPX* s, uint32_t n) {
    std::vector<float> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(s[i].re);
    return v;
}

// Expected contents from, from+1, ..., from+n-1.
std::vector<float> ramp(uint32_t from, uint32_t n) {
    std::vector<float> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(static_cast<float>(from + i));
    return v;
}

TEST(BlockReframer, CutsBlocksAtTheStepAndKeepsTheRest) {
    BlockReframer r(1000);
    // With step 0, the two blocks below start 100 samples apart, at samples 100 and 200 of the 350
    // pushed.
    ASSERT_TRUE(r.configure(100, 0, 4));
    CpxBlockPtr in(rampBlock(350, 0, 5000));
    r.push(in.get());
    ASSERT_EQ(r.outputCount(), 2u);
    CpxBlockPtr a(r.popOutput()), b(r.popOutput());
    EXPECT_EQ(reals(a->cpx(), a->length), ramp(100, 100));
    EXPECT_EQ(reals(b->cpx(), b->length), ramp(200, 100));
    EXPECT_EQ(a->centerFrequency, 7000000);
    EXPECT_EQ(a->sampleRate, 1000u);
    EXPECT_LT(a->id, b->id);
    // Each block carries the time of its first sample.
    EXPECT_EQ(a->timestamp, 5100);
    // At 1000 Hz one sample is one timestamp unit, so sample 200 of a block stamped 5000 gives
    // 5200.
    EXPECT_EQ(b->timestamp, 5200);
    // The 150 kept samples are 200 to 349, so the buffer still begins with the last block's
    // samples and shares its start time.
    EXPECT_EQ(r.fill(), 150u);
    EXPECT_EQ(r.readPosition(), 0u);
    std::vector<TYPECPX> buf(150);
    r.copyBuffer(buf.data());
    EXPECT_EQ(reals(buf.data(), 150), ramp(200, 150));
    EXPECT_EQ(r.bufferStartTime(), 5200);
    EXPECT_FALSE(r.hasOutput());
}

TEST(BlockReframer, ConfigureRefusals) {
    BlockReframer r(1000);
    EXPECT_FALSE(r.configure(1000, 0, 4));  // not below the capacity
    EXPECT_FALSE(r.configure(0, 0, 4));
    EXPECT_TRUE(r.configure(100, 50, 1));
    EXPECT_EQ(r.step(), 50u);
    // With length 100 and step 50 this is 1000 / 150 + 1 = 7 blocks.
    EXPECT_EQ(r.queueCapacity(), 1000u / 150 + 1);  // the queue holds a buffer's worth
    EXPECT_FALSE(r.configure(100, 0, 4));           // configured already
}

TEST(BlockReframer, EndOfStreamSixteenBitAndOverlongBlocks) {
    BlockReframer r(1000);
    ASSERT_TRUE(r.configure(100, 0, 40));
    CpxBlockPtr in(rampBlock(150, 0));
    r.push(in.get());
    EXPECT_EQ(r.fill(), 150u);
    CpxBlockPtr cs16(rampBlock(150, 0));
    // Clearing floatdata marks the block as 16-bit, and the fill staying at 150 shows that such
    // blocks add nothing.
    cs16->floatdata = 0;
    r.push(cs16.get());
    EXPECT_EQ(r.fill(), 150u);
    CpxBlockPtr end(new_cpx_block(1, 1));
    // An empty block marks the end of the stream and resets both the fill and the read position.
    end->length = 0;
    r.push(end.get());
    EXPECT_EQ(r.fill(), 0u);
    EXPECT_EQ(r.readPosition(), 0u);

    BlockReframer s(100);
    ASSERT_TRUE(s.configure(60, 0, 40));
    CpxBlockPtr longer(rampBlock(250, 0));
    s.push(longer.get());
    // A block longer than the 100-sample buffer leaves only its last 100 samples, 150 to 249.
    ASSERT_EQ(s.fill(), 100u);
    std::vector<TYPECPX> buf(100);
    s.copyBuffer(buf.data());
    EXPECT_EQ(reals(buf.data(), 100), ramp(150, 100));
}

TEST(BlockReframer, AFullQueueHoldsTheSamplesBackInsteadOfWaiting) {
    BlockReframer r(1000);
    ASSERT_TRUE(r.configure(10, 0, 1));  // queue of 1000 / 10 + 1 blocks
    const uint32_t cap = r.queueCapacity();
    uint32_t next = 0;
    for (int i = 0; i < 40; ++i) {
        CpxBlockPtr in(rampBlock(100, next));
        next += 100;
        r.push(in.get());  // returns although nothing pops
    }
    // Forty pushes of 100 samples give far more than cap blocks of 10, yet the queue stops at cap.
    EXPECT_EQ(r.outputCount(), cap);
    // Blocks resume once there is room, in order.
    CpxBlockPtr first(r.popOutput());
    CpxBlockPtr in(rampBlock(10, next));
    r.push(in.get());
    // The pop freed one slot, which a held-back block fills at once, so the count is back at cap.
    EXPECT_EQ(r.outputCount(), cap);
    float last = first->cpx()[0].re;
    // Strictly rising first samples show that the blocks come out in order, with none repeated.
    while (CpxBlock* b = r.popOutputFor(0)) {
        CpxBlockPtr own(b);
        EXPECT_GT(b->cpx()[0].re, last);
        last = b->cpx()[0].re;
    }
}

TEST(BlockReframer, ReadTakesUnreadSamplesDirectly) {
    BlockReframer r(1000);
    CpxBlockPtr in(rampBlock(50, 0));
    r.push(in.get());  // not configured: nothing produced
    std::vector<TYPECPX> out(60);
    // read is all or nothing: asking for 60 when 50 are unread returns 0 and takes nothing, as the
    // next reads starting at sample 0 confirm.
    EXPECT_EQ(r.read(60, out.data()), 0u);
    EXPECT_EQ(r.read(20, out.data()), 20u);
    EXPECT_EQ(reals(out.data(), 20), ramp(0, 20));
    EXPECT_EQ(r.fill(), 30u);
    EXPECT_EQ(r.read(30, out.data()), 30u);
    EXPECT_EQ(reals(out.data(), 30), ramp(20, 30));
}

TEST(RayleighLP, MeanAndScaleOfAFullWindow) {
    // A window of 4 magnitudes; process returns 0 for every sample fed here.
    RayleighLP d(4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.process(TYPECPX{0.6f, 0.8f}), 0);
    EXPECT_EQ(d.mean(), 0.0);  // window not yet full
    // Four magnitudes of 1 now fill the window, giving a mean of 1.
    EXPECT_EQ(d.process(TYPECPX{0.0f, -1.0f}), 0);
    EXPECT_NEAR(d.mean(), 1.0, 1e-6);
    // The expected value is the square root of half the mean squared magnitude: (1+1+1+1) / 4 / 2
    // = 0.5.
    EXPECT_NEAR(d.scale(), std::sqrt(0.5), 1e-6);
    EXPECT_EQ(d.process(TYPECPX{3.0f, 4.0f}), 0);  // the oldest value leaves
    // The window now holds magnitudes 1, 1, 1, 5, whose mean is 8 / 4 = 2.
    EXPECT_NEAR(d.mean(), 2.0, 1e-6);
    d.setParameter(2.5);
    EXPECT_EQ(d.getParameter(), 2.5);
}

// Records the values a bin receives.
class RecordingBin : public LPBin {
public:
    // The vector is borrowed and must outlive the bin; each value received is appended to it.
    explicit RecordingBin(std::vector<std::complex<float>>* seen) : LPBin(1), m_seen(seen) {}
    int process(const TYPECPX& v) override {
        m_seen->emplace_back(v.re, v.im);
        return 1;
    }

private:
    std::vector<std::complex<float>>* m_seen;
};

TEST(RayleighBinBank, DetectorsSeeTheBinsInCentredOrder) {
    constexpr int N = 8;
    struct Case { int cycles; int detector; };  // a tone of `cycles` per N samples
    // Centred order puts bin c at detector (c + N/2) mod N, so 4 goes to 0, 0 to 4, 1 to 5 and -1
    // to 3.
    for (const Case c : {Case{4, 0}, Case{0, 4}, Case{1, 5}, Case{-1, 3}}) {
        RayleighBinBank bank(N, 4, true);
        ASSERT_TRUE(bank.isReady());
        std::vector<std::vector<std::complex<float>>> seen(N);
        for (int k = 0; k < N; ++k) bank.setDetector(k, new RecordingBin(&seen[k]));
        CpxBlock* b = new_cpx_block(4 * N, 1);
        b->length = 4 * N;
        b->sampleRate = 8000;
        for (int i = 0; i < 4 * N; ++i) {
            // A unit tone of c cycles per N samples.
            const std::complex<double> v = std::polar(1.0, 2 * M_PI * c.cycles * i / N);
            b->cpx()[i] = TYPECPX{static_cast<float>(v.real()), static_cast<float>(v.imag())};
        }
        bank.pushBlock(b);  // the bank takes the block over
        for (int k = 0; k < N; ++k) {
            ASSERT_FALSE(seen[k].empty()) << k;
            // The expected magnitude is N = 8 in the tone's detector and 0 elsewhere, the size an
            // unnormalised DFT gives a unit tone.
            for (auto v : seen[k]) EXPECT_NEAR(std::abs(v), k == c.detector ? N : 0.0, 1e-3) << c.cycles << " " << k;
        }
    }
}

TEST(RayleighBinBank, RefusesSizesItCannotHold) {
    struct Case { int bins, window; bool ready; };
    // Fewer than 2 bins, a window below 2, or 2^21 bins leave the bank not ready.
    const Case cases[] = {{8, 4, true}, {1024, 16, true}, {1, 4, false}, {0, 4, false},
                          {8, 0, false}, {8, 1, false}, {1 << 21, 4, false}};
    for (const Case& c : cases) {
        RayleighBinBank bank(c.bins, c.window);
        EXPECT_EQ(bank.isReady(), c.ready) << c.bins << " " << c.window;
        bank.pushBlock(rampBlock(64, 0));  // taken over either way
        // processOne returns 0 in every case here, ready or not.
        EXPECT_EQ(bank.processOne(), 0);
    }
    RayleighBinBank bank(16, 8);
    bank.setParameter(3.0);
    EXPECT_EQ(bank.getParameter(), 3.0);
    // Pushing a null block must be accepted without crashing.
    bank.pushBlock(nullptr);
}

}  // namespace
