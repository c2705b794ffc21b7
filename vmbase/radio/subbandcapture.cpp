/*
 * Takes a raw capture from a device and narrows it with a SubBandExtractor into a new
 * single-channel float block shifted to the band's centre. rawCount sizes the raw capture at count
 * times decimation plus the extractor's chunk and answers 0 to refuse; capture and narrow both
 * check it. narrow takes over the raw block and frees it on every path.
 */
#include "radio/subbandcapture.h"

#include <cstdlib>

#include "base/clock.h"
#include "base/numbers.h"
#include "dsp/subbandextractor.h"
#include "radio/capturepolicy.h"
#include "radio/radiodevice.h"

namespace {

// Whether a frequency in Hz converts to a signed 64-bit integer (false for
// NaN and the infinities).
bool fits_int64(float hz) { return fitsInteger<int64_t>(hz); }

}  // namespace

SubBandCapture::SubBandCapture(int count, int decimation, float offset, float relBandwidth)
    : m_count(count), m_decimation(decimation), m_offset(offset), m_relBandwidth(relBandwidth) {}

uint64_t SubBandCapture::rawCount() const {
    // The band's centre must stay a frequency that a block can carry: an
    // offset that is not a number, or beyond any frequency, asks for nothing.
    if (m_count < 0 || m_decimation < 1 || !fits_int64(m_offset)) return 0;
    // Multiplied in 64 bits: count 1000 with decimation 8 asks for 8000 samples plus kChunk. A
    // total above the policy's maximum is refused.
    const uint64_t rawCount = static_cast<uint64_t>(m_count) * static_cast<uint64_t>(m_decimation) +
                              SubBandExtractor::kChunk;
    return rawCount > CapturePolicy::maxCaptureSamples() ? 0 : rawCount;
}

CpxBlock* SubBandCapture::capture(RadioDevice& device, const StopPredicate& stop) const {
    const uint64_t n = rawCount();
    if (n == 0) return nullptr;
    CpxBlock* raw = device.capture(static_cast<uint32_t>(n), stop);
    return narrow(raw, device.getRxSampleRate(), device.getRxCenterFreq());
}

CpxBlock* SubBandCapture::narrow(CpxBlock* raw, uint64_t rate, int64_t rawCentre) const {
    if (!raw) return nullptr;
    // The device's centre plus the offset may itself leave the int64 range, so it is checked again
    // below.
    const float centre = static_cast<float>(rawCentre) + m_offset;
    CpxBlock* result = nullptr;
    // calloc leaves every field not set below at zero.
    if (rawCount() > 0 && fits_int64(centre)) result = static_cast<CpxBlock*>(calloc(1, sizeof(CpxBlock)));
    if (!result) {
        free_cpx_block(raw);
        return nullptr;
    }
    result->channels = 1;
    result->floatdata = 1;
    // process writes at most `want` samples, and flush fills what remains up to `want`.
    result->capacity = static_cast<uint32_t>(m_count);
    result->length = 0;
    // Integer division: 2000000 Hz decimated by 8 gives 250000 Hz.
    result->sampleRate = rate / static_cast<uint64_t>(m_decimation);
    result->centerFrequency = static_cast<int64_t>(centre);
    result->timestamp = nowMs();
    result->fullScale = 1.0f;
    if (m_count > 0) {
        result->samples = alloc_sample_buffer(sizeof(TYPECPX) * static_cast<size_t>(m_count));
        if (!result->samples) {
            free_cpx_block(raw);
            free(result);
            return nullptr;
        }
    }
    CapturePolicy::stampGps(result);

    SubBandExtractor band;
    if (!band.configure(static_cast<double>(rate), m_offset, m_relBandwidth, m_decimation)) {
        free_cpx_block(raw);
        free_cpx_block(result);
        return nullptr;
    }
    const uint32_t want = static_cast<uint32_t>(m_count);
    TYPECPX* out = result->cpx();
    result->length = band.process(raw->cpx(), raw->length, out, want);
    result->length += band.flush(out + result->length, want - result->length);
    free_cpx_block(raw);
    return result;
}
