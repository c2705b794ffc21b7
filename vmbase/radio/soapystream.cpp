/*
 * Wraps one SoapySDR stream on channel 0. The constructor sets it up, activate() starts it, and
 * the destructor deactivates it, closes it and frees the scratch buffer. read() and write() are
 * single library transfers. fill() repeats reads into a caller's buffer, and a ReadGuard ends it
 * once the device has delivered nothing for kReadStallMs.
 */
#include "radio/soapystream.h"

#include <SoapySDR/Device.h>
#include <SoapySDR/Errors.h>

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "base/diag.h"
#include "sampledata/cpxblock.h"

namespace {

// A device that delivers nothing for this long ends the fill with what it
// has (reads that fail are retried until then).
constexpr int64_t kReadStallMs = 3000;

// Tracks when the last sample arrived. One guard lives for one fill() call, so the stall clock
// starts when the fill starts.
class ReadGuard {
public:
    ReadGuard() : m_last(steadyMs()) {}
    void delivered() { m_last = steadyMs(); }
    // After a read that gave nothing: true when the fill should give up.
    bool gaveUp() {
        // The time is measured since the last delivery, not since the last failed read, so
        // repeated failures cannot postpone giving up.
        if (steadyMs() - m_last >= kReadStallMs) return true;
        sleepMs(1);
        return false;
    }

private:
    int64_t m_last;
};

void report_stall(const char* fn, uint64_t got, uint64_t wanted) {
    diag_err("%s() : no samples from the device for %lld ms, capture ends with %llu of %llu samples\n", fn,
             static_cast<long long>(kReadStallMs), static_cast<unsigned long long>(got),
             static_cast<unsigned long long>(wanted));
}

}  // namespace

SoapyStream::SoapyStream(SoapySDRDevice* device, int direction, const char* format) : m_device(device) {
    // With a null device m_stream stays null, so isOpen() is false and activate() refuses.
    if (m_device) m_stream = SoapySDRDevice_setupStream(m_device, direction, format, nullptr, 0, nullptr);
}

SoapyStream::~SoapyStream() {
    if (m_active) SoapySDRDevice_deactivateStream(m_device, m_stream, 0, 0);
    if (m_stream) SoapySDRDevice_closeStream(m_device, m_stream);
    free_sample_buffer(m_scratch);
}

size_t SoapyStream::mtu(size_t fallback) const {
    const size_t n = m_stream ? SoapySDRDevice_getStreamMTU(m_device, m_stream) : 0;
    // A reported MTU of 0 counts as none given.
    return n == 0 ? fallback : n;
}

bool SoapyStream::activate() {
    if (!m_stream) return false;
    // Only a return of 0 counts as success. A failure leaves m_active false, so a later call tries
    // again.
    if (!m_active) m_active = SoapySDRDevice_activateStream(m_device, m_stream, 0, 0, 0) == 0;
    return m_active;
}

int SoapyStream::read(void* buffer, size_t n, long timeoutUs) {
    void* buffs[] = {buffer};
    int flags = 0;
    long long timeNs = 0;
    return SoapySDRDevice_readStream(m_device, m_stream, buffs, n, &flags, &timeNs, timeoutUs);
}

int SoapyStream::write(const void* buffer, size_t n, long timeoutUs) {
    const void* buffs[] = {buffer};
    int flags = 0;
    return SoapySDRDevice_writeStream(m_device, m_stream, buffs, n, &flags, 0, timeoutUs);
}

void* SoapyStream::scratch(size_t bytes) {
    // The previous buffer is freed first, so a pointer from an earlier call must not be used
    // afterwards.
    free_sample_buffer(m_scratch);
    m_scratch = alloc_sample_buffer(bytes);
    return m_scratch;
}

uint64_t SoapyStream::fill(const FillTarget& into, uint64_t enough, size_t chunk, void* bounce, const char* fn,
                           bool* stalled, const StopPredicate& stop) {
    char* const data = static_cast<char*>(into.data);
    uint64_t length = into.length;
    // Never more than the room: a full target ends the fill.
    enough = std::min(enough, into.room);
    ReadGuard guard;
    while (length < enough && !(stop && stop())) {
        char* const at = data + length * into.elementBytes;
        // A bounce read always asks for the whole chunk, even when less room is left. The excess
        // is cut off below.
        const int got = bounce ? read(bounce, chunk) : read(at, std::min<uint64_t>(chunk, into.room - length));
        if (got <= 0) {
            if (guard.gaveUp()) {
                report_stall(fn, length, into.room);
                if (stalled) *stalled = true;
                break;
            }
            continue;
        }
        guard.delivered();
        // Example: room 1000, length 990, a bounce read gives 64, so 10 elements are stored and 54
        // are dropped.
        const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(got), into.room - length);
        if (bounce) memcpy(at, bounce, n * into.elementBytes);
        length += n;
    }
    return length;
}

const char* SoapyStream::lastError() {
    const char* e = SoapySDRDevice_lastError();
    // Callers can print the result with %s without a null check.
    return e ? e : "";
}

const char* SoapyStream::errorText(int code) {
    const char* e = lastError();
    return *e ? e : SoapySDR_errToStr(code);
}
