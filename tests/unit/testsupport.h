// Helpers shared by the unit tests.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"

// Polls the condition until it holds or `ms` have passed; answers whether it
// held. Tests wait on what they can observe, never for a fixed time.
inline bool waitUntil(const std::function<bool()>& pred, int64_t ms = 5000) {
    int64_t end = nowMs() + ms;
    while (nowMs() < end) {
        if (pred()) return true;
        sleepMs(1);
    }
    return pred();
}

// The base with a suffix not used before in this process. Queues, mailboxes,
// maps, radios and hubs are registered for the whole process, and the tests
// may run several times in one (--gtest_repeat): each run takes new names.
inline std::string uniqueName(const std::string& base) {
    static std::atomic<int> counter{0};
    return base + "-" + std::to_string(++counter);
}
