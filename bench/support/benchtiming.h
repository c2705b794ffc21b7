// Clocks and simple statistics shared by the benchmarks.
#pragma once
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0);
// The shortest of `rounds` runs, in seconds.
double bestSeconds(int rounds, const std::function<void()>& run);
// The same with an untimed setup before each run (for work done in place on
// a buffer that each run needs afresh).
double bestSeconds(int rounds, const std::function<void()>& setup, const std::function<void()>& run);
double median(std::vector<double> v);
// The value below which the fraction p of the values lie.
double percentile(std::vector<double> v, double p);
// User plus system CPU time of the whole process, in seconds.
double cpuSeconds();

// Keeps the compiler from dropping a computation whose result is unused.
template <typename T>
inline void keep(const T& value) {
    asm volatile("" : : "g"(&value) : "memory");
}

}  // namespace bench
