// A capture narrowed to one band of a receiver: `count` samples of the band
// at `offset` Hz from the centre, shifted to 0 Hz, low-pass filtered to
// `relBandwidth` of the rate and decimated by `decimation`.
#pragma once
#include <cstdint>

#include "base/stoppredicate.h"
#include "sampledata/cpxblock.h"

class RadioDevice;

class SubBandCapture {
public:
    SubBandCapture(int count, int decimation, float offset, float relBandwidth);

    // The raw samples the capture takes (the filter's delay included); 0 when
    // the arguments ask for no valid capture.
    uint64_t rawCount() const;
    // Captures rawCount() samples from the device (which the caller holds)
    // and narrows them at the device's rate and centre; null when refused.
    // The raw capture ends early on `stop`, as the device's capture() does.
    CpxBlock* capture(RadioDevice& device, const StopPredicate& stop = StopPredicate()) const;
    // The sub-band of a raw block (taken over and freed) received at `rate`
    // around `rawCentre` (Hz); null when it cannot be made.
    CpxBlock* narrow(CpxBlock* raw, uint64_t rate, int64_t rawCentre) const;

private:
    int m_count;
    int m_decimation;
    float m_offset;
    float m_relBandwidth;
};
