// The renormalised oscillator: its magnitude, its phase step, and that
// pieces mixed one after another give the values of one call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/oscillator.h"

namespace {

// Every test repeats its checks under each of these three gain rules.
const Oscillator::Gain kGains[] = {Oscillator::Gain::SingleSumDoubleDifference, Oscillator::Gain::DoubleSum,
                                   Oscillator::Gain::Single};

// The step is a float complex number of magnitude close to 1 whose angle is the wanted phase
// advance per sample.
TYPECPX increment_of(double angle) {
    return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

std::vector<TYPECPX> ones(size_t n) { return std::vector<TYPECPX>(n, TYPECPX{1.0f, 0.0f}); }

// Compares raw bytes, so the results must match exactly, not within a tolerance.
bool same_bits(const std::vector<TYPECPX>& a, const std::vector<TYPECPX>& b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(TYPECPX)) == 0;
}

}  // namespace

// The magnitude settles at sqrt(0.95), about 0.9747, not at 1. The first 200 samples are skipped
// so that settling is not judged. A million samples show that the level does not drift afterwards.
TEST(Oscillator, MagnitudeSettlesAtSqrtOf0_95) {
    const double want = std::sqrt(0.95);
    for (Oscillator::Gain gain : kGains) {
        Oscillator osc(gain);
        osc.setIncrement(increment_of(0.3));
        std::vector<TYPECPX> x = ones(1000000);
        osc.mix(x.data(), static_cast<uint32_t>(x.size()));
        double worst = 0.0;
        for (size_t i = 200; i < x.size(); i++)
            worst = std::max(worst, std::fabs(std::hypot(x[i].re, x[i].im) - want));
        EXPECT_LT(worst, 1e-4) << "gain rule " << static_cast<int>(gain);
    }
}

TEST(Oscillator, PhaseAdvancesByTheIncrementAngle) {
    for (Oscillator::Gain gain : kGains) {
        for (double angle : {0.001, 0.3, -2.9}) {
            Oscillator osc(gain);
            osc.setIncrement(increment_of(angle));
            std::vector<TYPECPX> x = ones(100001);
            osc.mix(x.data(), static_cast<uint32_t>(x.size()));
            double sum = 0.0;
            for (size_t i = 1; i < x.size(); i++) {
                // re and im are x[i] times the conjugate of x[i - 1], so their atan2 is the phase
                // step between neighbouring samples.
                const double re = static_cast<double>(x[i].re) * x[i - 1].re + static_cast<double>(x[i].im) * x[i - 1].im;
                const double im = static_cast<double>(x[i].im) * x[i - 1].re - static_cast<double>(x[i].re) * x[i - 1].im;
                sum += std::atan2(im, re);
            }
            // Averaging 100000 steps hides the float rounding of single samples. -2.9 stays inside
            // (-pi, pi], so atan2 does not wrap it.
            EXPECT_NEAR(sum / (x.size() - 1), angle, 1e-6) << "gain rule " << static_cast<int>(gain);
        }
    }
}

TEST(Oscillator, SplitCallsEqualOneCall) {
    // 341 samples, split later into pieces of 1, 7 and 333.
    std::vector<TYPECPX> input(1 + 7 + 333);
    for (size_t i = 0; i < input.size(); i++)
        input[i] = {static_cast<float>(std::sin(0.01 * i)), static_cast<float>(std::cos(0.37 * i))};
    for (Oscillator::Gain gain : kGains) {
        Oscillator whole(gain);
        whole.setIncrement(increment_of(0.7));
        std::vector<TYPECPX> once = input;
        whole.mix(once.data(), static_cast<uint32_t>(once.size()));

        Oscillator split(gain);
        split.setIncrement(increment_of(0.7));
        std::vector<TYPECPX> pieces = input;
        split.mix(pieces.data(), 1);
        split.mix(pieces.data() + 1, 7);
        split.mix(pieces.data() + 8, 333);
        EXPECT_TRUE(same_bits(once, pieces)) << "gain rule " << static_cast<int>(gain);
        // The objects must be equal byte for byte as well. Mixing in pieces must leave exactly the
        // state one call leaves.
        EXPECT_EQ(memcmp(&whole, &split, sizeof whole), 0);

        // Mixing from one buffer into another gives the same bits in one
        // pass and leaves the input as it was.
        Oscillator apart(gain);
        apart.setIncrement(increment_of(0.7));
        const std::vector<TYPECPX> kept = input;
        // Prefilled with -7 so that any output sample left unwritten would break the bitwise
        // match.
        std::vector<TYPECPX> out(input.size(), TYPECPX{-7.0f, -7.0f});
        apart.mix(input.data(), out.data(), 1);
        apart.mix(input.data() + 1, out.data() + 1, 340);
        EXPECT_TRUE(same_bits(once, out)) << "gain rule " << static_cast<int>(gain);
        EXPECT_TRUE(same_bits(kept, input));
        EXPECT_EQ(memcmp(&whole, &apart, sizeof whole), 0);

        // Restarting from the state between pieces is a different, equally
        // stable sequence: the first sample of each piece uses the
        // renormalised state instead of the plain product.
        Oscillator restarted(gain);
        restarted.setIncrement(increment_of(0.7));
        std::vector<TYPECPX> r = input;
        uint32_t at = 0;
        for (uint32_t len : {1u, 7u, 333u}) {
            restarted.restartFromState();
            const TYPECPX m = restarted.multiplier();
            const TYPECPX first = r[at];
            restarted.mix(r.data() + at, len);
            // After restartFromState, the first sample of a piece is exactly the input times
            // multiplier().
            EXPECT_EQ(r[at].re, first.re * m.re - first.im * m.im) << at;
            at += len;
        }
        EXPECT_FALSE(same_bits(once, r)) << "gain rule " << static_cast<int>(gain);
        for (size_t i = 0; i < r.size(); i++)
            ASSERT_NEAR(std::hypot(r[i].re, r[i].im), std::hypot(once[i].re, once[i].im), 0.06) << i;
    }
}

TEST(Oscillator, ResetStartsAgainAtOne) {
    for (Oscillator::Gain gain : kGains) {
        Oscillator osc(gain);
        osc.setIncrement(increment_of(1.1));
        std::vector<TYPECPX> a = ones(50);
        osc.mix(a.data(), 50);
        osc.reset();
        std::vector<TYPECPX> b = ones(50);
        osc.mix(b.data(), 50);
        EXPECT_TRUE(same_bits(a, b)) << "gain rule " << static_cast<int>(gain);
        // After reset the first output equals the input 1 + 0j unchanged, so the oscillator starts
        // again at 1.
        EXPECT_EQ(a[0].re, 1.0f);
        EXPECT_EQ(a[0].im, 0.0f);
    }
}
