// Peak ranking on hand-made spectra and autocorrelations. One object serves
// the whole table, as an IQData object serves its calls: a search must not
// see what an earlier, larger one left behind.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/peaksearch.h"

namespace {

// n values of 1 with the given (index, value) changes.
std::vector<float> flat(int n, std::vector<std::pair<int, float>> changes) {
    std::vector<float> v(static_cast<size_t>(n), 1.0f);
    for (const auto& c : changes) v[static_cast<size_t>(c.first)] = c.second;
    return v;
}

struct SpectrumCase {
    const char* what;
    std::vector<float> v;
    std::vector<int> peaks;
};

struct LagCase {
    const char* what;
    std::vector<float> v;
    std::vector<int> lags;       // reported lags, in order
    std::vector<float> scores;
};

}  // namespace

TEST(PeakSearch, Table) {
    const SpectrumCase spectra[] = {
        {"a clear peak", flat(16, {{8, 10.0f}}), {8}},
        {"the strongest first", flat(24, {{5, 8.0f}, {15, 10.0f}}), {15, 5}},
        {"equal peaks once, the lowest index", flat(20, {{5, 10.0f}, {12, 10.0f}}), {5}},
        {"no peak below seven values", flat(6, {{3, 10.0f}}), {}},
        {"three values", flat(3, {{1, 10.0f}}), {}},
        {"none at all", {}, {}},
        {"the first and last three indices are not searched", flat(16, {{2, 10.0f}, {13, 10.0f}}), {}},
        {"a peak must not be below a neighbour", flat(16, {{7, 10.5f}, {8, 11.0f}}), {8}},
        {"a flat run gives its first candidate once", flat(12, {}), {3}},
    };
    PeakSearch search;
    ASSERT_TRUE(search.configure(64));
    for (const SpectrumCase& c : spectra) {
        ASSERT_TRUE(search.configure(static_cast<int>(c.v.size()))) << c.what;
        EXPECT_EQ(search.spectrumPeaks(c.v.data()), c.peaks) << c.what;
    }

    // Dips below the five-point mean score; a lag is reported three on.
    const LagCase lags[] = {
        {"one dip, then the first zero score", flat(10, {{4, 0.0f}}), {7, 3}, {0.8f, 0.0f}},
        {"cut after the first below a tenth of the top", flat(12, {{4, 0.0f}, {7, 0.95f}}), {7, 10}, {0.8f, 0.04f}},
        {"above a tenth goes on", flat(12, {{4, 0.0f}, {8, 0.5f}}), {7, 11, 3}, {0.8f, 0.4f, 0.0f}},
        {"no lag inside three values", flat(3, {{1, 0.0f}}), {}, {}},
    };
    for (const LagCase& c : lags) {
        ASSERT_TRUE(search.configure(static_cast<int>(c.v.size()))) << c.what;
        const std::vector<PeakSearch::Lag>& got = search.lagPeaks(c.v.data());
        ASSERT_EQ(got.size(), c.lags.size()) << c.what;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].index, c.lags[i]) << c.what << ", entry " << i;
            EXPECT_NEAR(got[i].score, c.scores[i], 1e-6) << c.what << ", entry " << i;
        }
    }
    EXPECT_FALSE(search.configure(-1));
    EXPECT_EQ(search.size(), 0);
}
