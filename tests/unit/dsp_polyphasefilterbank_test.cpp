// The polyphase filter bank and the block decomposition over it: the
// prototype and its branches, band order and rejection, the history across
// steps, and the sizes and bad values the decomposition refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "dsp/banddecomposer.h"
#include "dsp/polyphasefilterbank.h"
#include "dsptestsupport.h"

namespace {

// Mean power (dB) of each band over the steps after the history has filled.
std::vector<double> band_levels(PolyphaseFilterBank& bank, const std::vector<TYPECPX>& x) {
    const int M = bank.getChannels(), T = bank.getTapsPerChannel();
    std::vector<double> sum(M, 0.0);
    int steps = 0;
    for (size_t p = 0, step = 0; p + M <= x.size(); p += M, step++) {
        bank.process(x.data() + p);
        if (step < static_cast<size_t>(2 * T)) continue;
        for (int j = 0; j < M; j++) sum[j] += std::norm(std::complex<double>(bank.output()[j].re, bank.output()[j].im));
        steps++;
    }
    for (double& s : sum) s = 10 * std::log10(s / steps + 1e-30);
    return sum;
}

}  // namespace

TEST(PolyphaseFilterBank, PrototypeIsAUnitGainLowPassDealtRoundRobin) {
    PolyphaseFilterBank bank(4, 10);
    ASSERT_TRUE(bank.isReady());
    // Back to prototype order: tap k sits in branch k mod 4 at k div 4.
    std::vector<double> h(40);
    for (int k = 0; k < 40; k++) h[k] = bank.branchTaps(k % 4)[k / 4];
    double sum = 0;
    for (int k = 0; k < 40; k++) {
        sum += h[k];
        EXPECT_NEAR(h[k], h[39 - k], 1e-15) << k;  // linear phase
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // A Blackman-windowed sinc with the cut-off at half a band (fs / 8):
    // the sinc's zeros fall every 4 taps from the centre (19.5).
    const double c = 19.5;
    std::vector<double> want(40);
    double wsum = 0;
    for (int k = 0; k < 40; k++) {
        const double x = (k - c) / 4, s = std::sin(M_PI * x) / (M_PI * x);
        want[k] = blackman_window((k + 1) / 41.0) * s;
        wsum += want[k];
    }
    for (int k = 0; k < 40; k++) EXPECT_NEAR(h[k], want[k] / wsum, 1e-12) << k;
    EXPECT_NEAR(blackman_window(0.0), 0.0, 1e-15);
    EXPECT_NEAR(blackman_window(0.5), 1.0, 1e-15);
    EXPECT_NEAR(blackman_harris_window(0.5), 1.0, 1e-6);
}

TEST(PolyphaseFilterBank, FirstStepIsTheTransformOfTheNewestTaps) {
    // On a fresh bank only the newest slot of each branch holds a sample:
    // branch b holds in[M - 1 - b] times its first tap.
    const int M = 8;
    PolyphaseFilterBank bank(M, 6);
    std::vector<TYPECPX> in(M);
    for (int i = 0; i < M; i++) in[i] = {0.1f * (i + 1), -0.05f * i};
    bank.process(in.data());
    for (int j = 0; j < M; j++) {
        std::complex<double> want = 0;
        const int bin = ((j - M / 2) % M + M) % M;
        for (int b = 0; b < M; b++) {
            const std::complex<double> v = std::complex<double>(in[M - 1 - b].re, in[M - 1 - b].im) *
                                           bank.branchTaps(b)[0];
            want += v * std::polar(1.0, 2 * M_PI * bin * b / M);
        }
        EXPECT_NEAR(bank.output()[j].re, want.real(), 1e-6) << j;
        EXPECT_NEAR(bank.output()[j].im, want.imag(), 1e-6) << j;
    }
    // A null input changes nothing.
    std::vector<TYPECPX> before(bank.output(), bank.output() + M);
    bank.process(nullptr);
    for (int j = 0; j < M; j++) EXPECT_EQ(bank.output()[j].re, before[j].re);
}

TEST(PolyphaseFilterBank, ToneLandsInItsBandWithNeighboursFortyDbDown) {
    // Band j is centred on (j - M/2) / M; a tone well inside a band comes out
    // of that band at about its level, the neighbours at least 40 dB lower.
    struct Case {
        int M, T;
        double inside;  // the largest offset from a band centre tried, in bands
    } cases[] = {{4, 10, 0.3}, {8, 16, 0.3}, {64, 16, 0.3}, {64, 32, 0.4}, {5, 16, 0.3}, {7, 12, 0.3}, {256, 8, 0.2}};
    for (const Case& c : cases) {
        for (int band : {0, 1, c.M / 2, c.M - 1}) {
            for (double off : {-c.inside, 0.0, c.inside}) {
                PolyphaseFilterBank bank(c.M, c.T);
                ASSERT_TRUE(bank.isReady());
                const double f = bank.bandCentre(band) + off / c.M;
                std::vector<double> p = band_levels(bank, tone(static_cast<size_t>(c.M) * (4 * c.T + 64), f));
                const std::string where = "M " + std::to_string(c.M) + " T " + std::to_string(c.T) + " band " +
                                          std::to_string(band) + " offset " + std::to_string(off);
                EXPECT_NEAR(p[band], 0.0, 0.5) << where;
                EXPECT_LT(p[(band + 1) % c.M] - p[band], -40.0) << where;
                EXPECT_LT(p[(band + c.M - 1) % c.M] - p[band], -40.0) << where;
            }
        }
    }
    // Constant input ends in band M/2, the middle for an even M.
    PolyphaseFilterBank bank(16, 16);
    std::vector<double> p = band_levels(bank, std::vector<TYPECPX>(16 * 200, TYPECPX{1.0f, 0.0f}));
    EXPECT_NEAR(p[8], 0.0, 0.01);
}

TEST(PolyphaseFilterBank, SizesAndRefusals) {
    EXPECT_EQ(PolyphaseFilterBank::defaultTapsPerChannel(64), 16);
    EXPECT_EQ(PolyphaseFilterBank::defaultTapsPerChannel(48), 22);
    EXPECT_EQ(PolyphaseFilterBank::defaultTapsPerChannel(1), 1024);
    PolyphaseFilterBank one(48);
    EXPECT_EQ(one.getTapsPerChannel(), 22);
    for (auto mt : {std::pair<int, int>{0, 8}, {-3, 8}, {4, 0}, {4, -1}, {1 << 20, 1 << 10}}) {
        PolyphaseFilterBank bad(mt.first, mt.second);
        EXPECT_FALSE(bad.isReady()) << mt.first << " " << mt.second;
        TYPECPX x[4] = {};
        bad.process(x);  // does nothing
        EXPECT_EQ(bad.output(), nullptr);
    }
    // A one-band bank passes the signal through its low-pass.
    PolyphaseFilterBank single(1, 16);
    ASSERT_TRUE(single.isReady());
    EXPECT_EQ(single.bandCentre(0), 0.0);
}

TEST(PolyphaseFilterBank, SaveTapsWritesEveryBranch) {
    PolyphaseFilterBank bank(4, 10);
    testing::internal::CaptureStdout();
    ASSERT_EQ(bank.saveTaps(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saving pfb filter taps (mOder=20)\n");
    FILE* f = fopen("filter_taps.dat", "rb");
    ASSERT_NE(f, nullptr);
    std::vector<double> v(41);
    EXPECT_EQ(fread(v.data(), 8, 41, f), 40u);
    fclose(f);
    remove("filter_taps.dat");
    for (int b = 0; b < 4; b++)
        for (int j = 0; j < 10; j++) EXPECT_EQ(v[b * 10 + j], bank.branchTaps(b)[j]);
}

TEST(PolyphaseFilterBank, KaiserSincTaps) {
    const int dims[2] = {4, 8};
    int n = 0;
    double* t = kaiser_sinc_taps(dims, &n, 1.0f, 0.25f, 60.0f);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(n, 32);
    EXPECT_DOUBLE_EQ(t[16], 0.5);
    for (int i = 1; i < 16; i++) EXPECT_NEAR(t[16 + i], t[16 - i], 1e-12) << i;
    free(t);
    const int bad[2] = {0, 8};
    EXPECT_EQ(kaiser_sinc_taps(bad, &n, 1.0f, 0.25f, 60.0f), nullptr);
    EXPECT_EQ(kaiser_sinc_taps(dims, &n, 0.0f, 0.25f, 60.0f), nullptr);
}

TEST(BandDecomposer, BandsSizesAndCentres) {
    struct {
        int K, T;
    } taps[] = {{1, 2048}, {16, 128}, {255, 10}, {256, 8}, {64, 32}, {3, 684}, {1000, 8}};
    for (auto c : taps) EXPECT_EQ(BandDecomposer::tapsPerBand(c.K), c.T) << c.K;

    BandDecomposer d;
    EXPECT_TRUE(d.configure(4, 64, 48000, false, 0.0f));
    EXPECT_EQ(d.samplesPerBand(), 16u);
    EXPECT_FALSE(d.configure(4, 60, 48000, false, 0.0f));  // 15 per band
    EXPECT_FALSE(d.configure(0, 6400, 48000, false, 0.0f));
    EXPECT_FALSE(d.configure(-2, 6400, 48000, false, 0.0f));
    EXPECT_FALSE(d.configure(1 << 30, 6400, 48000, false, 0.0f));
    EXPECT_FALSE(d.configure(4, 6400, 0.0, true, 100.0f));  // no step at rate 0
    EXPECT_FALSE(d.configure(4, 6400, 48000, true, NAN));

    // Signed centres in the bank's order: -fs/2 + j fs/K for even K, and the
    // fftshift order for odd K.
    ASSERT_TRUE(d.configure(4, 6400, 48000, false, 0.0f));
    const double even[] = {-24000, -12000, 0, 12000};
    for (int j = 0; j < 4; j++) EXPECT_DOUBLE_EQ(d.bandOffsetHz(j), even[j]);
    EXPECT_DOUBLE_EQ(d.bandRate(), 12000.0);
    ASSERT_TRUE(d.configure(5, 6400, 50000, false, 0.0f));
    const double odd[] = {-20000, -10000, 0, 10000, 20000};
    for (int j = 0; j < 5; j++) EXPECT_DOUBLE_EQ(d.bandOffsetHz(j), odd[j]);
}

TEST(BandDecomposer, ToneAndShiftPickTheBand) {
    // A tone at +10 kHz (48 kHz, 8 bands of 6 kHz) lies in band 6, centred on
    // +12 kHz; a shift of -16 kHz moves it to -6 kHz, the centre of band 3.
    const int K = 8;
    const uint32_t n = 8 * 2000;
    std::vector<TYPECPX> x = tone(n, 10000.0 / 48000.0);
    for (auto shift : {std::pair<bool, float>{false, 0.0f}, {true, -16000.0f}}) {
        BandDecomposer d;
        ASSERT_TRUE(d.configure(K, n, 48000, shift.first, shift.second));
        const uint32_t P = d.samplesPerBand();
        std::vector<TYPECPX> out(K * P);
        std::vector<TYPECPX*> rows(K);
        for (int j = 0; j < K; j++) rows[j] = out.data() + j * P;
        d.process(x.data(), rows.data());
        std::vector<double> level(K, 0);
        for (int j = 0; j < K; j++) {
            for (uint32_t p = 200; p < P; p++) level[j] += std::norm(std::complex<double>(rows[j][p].re, rows[j][p].im));
            level[j] = 10 * std::log10(level[j] / (P - 200) + 1e-30);
        }
        const int want = shift.first ? 3 : 6;
        const double amplitude = shift.first ? 10 * std::log10(0.95) : 0.0;  // the oscillator's settled gain
        for (int j = 0; j < K; j++) {
            if (j == want)
                EXPECT_NEAR(level[j], amplitude, 0.3) << j;
            else
                EXPECT_LT(level[j], level[want] - 40) << j;
        }
        EXPECT_DOUBLE_EQ(d.bandOffsetHz(want), shift.first ? -6000.0 : 12000.0);
    }
}
