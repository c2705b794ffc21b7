#include "radio/radiodevice.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/diag.h"

// ---- RadioDevice -----------------------------------------------------------

RadioDevice::RadioDevice() = default;

RadioDevice::~RadioDevice() {
    // Waits for a capture, a stream or a key build still running on the device.
    std::lock_guard<std::recursive_timed_mutex> lock(m_deviceLock);
    free(m_hardwareName);
    free(m_serial);
    free(m_key.load());
    m_hardwareName = m_serial = nullptr;
    m_key = nullptr;
    m_sampleFifo.release();
}

const char* RadioDevice::getKey() {
    char* key = m_key.load();
    if (key) return key;
    // Built without the device lock (a stream may hold it for hours): two
    // callers that build at once keep the first text stored.
    const char* hw = m_hardwareName ? m_hardwareName : "";
    const char* sn = m_serial ? m_serial : "";
    const size_t n = strlen(hw) + strlen(sn) + 2;
    char* built = static_cast<char*>(malloc(n));
    if (!built) return "";
    snprintf(built, n, "%s:%s", hw, sn);
    char* expected = nullptr;
    if (m_key.compare_exchange_strong(expected, built)) return built;
    free(built);
    return expected;
}

void RadioDevice::replaceKey(const char* text) {
    char* copy = strdup(text ? text : "");
    if (!copy) return;
    char* old = m_key.exchange(copy);
    free(old);
}

bool RadioDevice::isBusy() {
    std::lock_guard<std::mutex> lock(m_busyLock);
    return m_busy != 0;
}

void RadioDevice::setBusy(int value) {
    std::lock_guard<std::mutex> lock(m_busyLock);
    m_busy = value;
}

namespace {
// The wait for the device looks at the caller's stop and limit this often.
constexpr int64_t kDeviceWaitSliceMs = 20;
}  // namespace

DeviceAccess RadioDevice::acquireDevice(DeviceLock& lock, const char* caller, const DeviceWait& wait) {
    using Clock = std::chrono::steady_clock;
    lock = DeviceLock(m_deviceLock, std::defer_lock);
    if (lock.try_lock()) return DeviceAccess::Granted;
    const Clock::time_point start = Clock::now();
    for (;;) {
        // Another operation holds the lock: when it is the stream (which
        // holds it for its whole life), a caller that can read the stream
        // does so instead of waiting for its end.
        if (wait.yieldToStream && isStreaming()) return DeviceAccess::Streaming;
        if (wait.stopRequested && wait.stopRequested()) return DeviceAccess::Stopped;
        const int64_t waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (waited >= wait.limitMs) {
            // The key is read as it stands: building it would take the lock.
            const char* key = m_key.load();
            diag_err("%s() : device %s still in use after %lld ms\n", caller ? caller : "", key ? key : "",
                     static_cast<long long>(waited));
            return DeviceAccess::TimedOut;
        }
        // Short polls with try_lock rather than a timed lock: the thread
        // checker does not see a timed lock's acquisition and then reports
        // its release as an unlock of an unlocked mutex.
        const Clock::time_point sliceEnd =
            Clock::now() + std::chrono::milliseconds(std::min(kDeviceWaitSliceMs, wait.limitMs - waited));
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (lock.try_lock()) return DeviceAccess::Granted;
        } while (Clock::now() < sliceEnd);
    }
}

bool RadioDevice::txQueueAddBlock(CpxBlock* block) {
    free_cpx_block(block);
    return false;
}
