#include "radio/radiodevice.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/diag.h"
#include "base/numbers.h"
#include "dsp/subbandextractor.h"
#include "satellites/gpsfixsource.h"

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

void RadioDevice::stampGps(CpxBlock* block) {
    GpsFixRecord* fix = current_gps_fix();
    if (fix && block && fix->fix) {
        block->gpsFix = 1;
        block->latitude = fix->latitude;
        block->longitude = fix->longitude;
        block->altitude = fix->altitude;
    }
    free(fix);
}

uint64_t RadioDevice::maxCaptureSamples() {
    // A quarter of the machine's memory in complex float samples, and never
    // more than 2^28 samples (2 GiB).
    uint64_t limit = 1ull << 28;
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        uint64_t bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4;
        limit = std::min<uint64_t>(limit, bytes / sizeof(TYPECPX));
    }
    return limit;
}

namespace {

// Whether a frequency in Hz converts to a signed 64-bit integer (false for
// NaN and the infinities).
bool fits_int64(float hz) { return fitsInteger<int64_t>(hz); }

}  // namespace

uint64_t RadioDevice::subBandRawCount(int count, int decimation, float offset) {
    // The band's centre must stay a frequency that a block can carry: an
    // offset that is not a number, or beyond any frequency, asks for nothing.
    if (count < 0 || decimation < 1 || !fits_int64(offset)) return 0;
    const uint64_t rawCount = static_cast<uint64_t>(count) * static_cast<uint64_t>(decimation) +
                              SubBandExtractor::kChunk;
    return rawCount > maxCaptureSamples() ? 0 : rawCount;
}

CpxBlock* RadioDevice::captureSubBand(int count, int decimation, float offset, float relBandwidth,
                                      const StopPredicate& stop) {
    const uint64_t rawCount = subBandRawCount(count, decimation, offset);
    if (rawCount == 0) return nullptr;
    CpxBlock* raw = capture(static_cast<uint32_t>(rawCount), stop);
    return narrowToSubBand(raw, getRxSampleRate(), getRxCenterFreq(), count, decimation, offset, relBandwidth);
}

CpxBlock* RadioDevice::narrowToSubBand(CpxBlock* raw, uint64_t rate, int64_t rawCentre, int count, int decimation,
                                       float offset, float relBandwidth) {
    if (!raw) return nullptr;
    const float centre = static_cast<float>(rawCentre) + offset;
    CpxBlock* result = nullptr;
    if (subBandRawCount(count, decimation, offset) > 0 && fits_int64(centre))
        result = static_cast<CpxBlock*>(calloc(1, sizeof(CpxBlock)));
    if (!result) {
        free_cpx_block(raw);
        return nullptr;
    }
    result->channels = 1;
    result->floatdata = 1;
    result->capacity = static_cast<uint32_t>(count);
    result->length = 0;
    result->sampleRate = rate / static_cast<uint64_t>(decimation);
    result->centerFrequency = static_cast<int64_t>(centre);
    result->timestamp = nowMs();
    result->fullScale = 1.0f;
    if (count > 0) {
        result->samples = alloc_sample_buffer(sizeof(TYPECPX) * static_cast<size_t>(count));
        if (!result->samples) {
            free_cpx_block(raw);
            free(result);
            return nullptr;
        }
    }
    stampGps(result);

    SubBandExtractor band;
    if (!band.configure(static_cast<double>(rate), offset, relBandwidth, decimation)) {
        free_cpx_block(raw);
        free_cpx_block(result);
        return nullptr;
    }
    const uint32_t want = static_cast<uint32_t>(count);
    TYPECPX* out = result->cpx();
    result->length = band.process(raw->cpx(), raw->length, out, want);
    result->length += band.flush(out + result->length, want - result->length);
    free_cpx_block(raw);
    return result;
}
