/*
 * Implements the shared timing helpers: best-of-N wall-clock runs on the steady clock, median and
 * percentile over a sorted copy, and process CPU time from getrusage.
 */
#include "benchtiming.h"

#include <sys/resource.h>

#include <algorithm>

namespace bench {

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double bestSeconds(int rounds, const std::function<void()>& run) {
    // Starts far above any real time so the first round always replaces it; with rounds of zero or
    // less, 1e300 is returned.
    double best = 1e300;
    for (int i = 0; i < rounds; i++) {
        auto t0 = Clock::now();
        run();
        best = std::min(best, secondsSince(t0));
    }
    return best;
}

double bestSeconds(int rounds, const std::function<void()>& setup, const std::function<void()>& run) {
    double best = 1e300;
    for (int i = 0; i < rounds; i++) {
        setup();
        auto t0 = Clock::now();
        run();
        best = std::min(best, secondsSince(t0));
    }
    return best;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    // The index is p times the count, clamped to the last element: over 10 values p 0.9 picks
    // index 9, and p 1 picks 9 too.
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double cpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace bench
