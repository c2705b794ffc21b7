// Resampling of a whole block by a real ratio with the fractional resampler,
// in chunks of up to 10,000 inputs. The output is sized with a margin over
// the ratio's count, and process never writes past the room it is given.
// Configure once per stream; process then allocates nothing.
#pragma once
#include <cstdint>

#include "base/stoppredicate.h"
#include "dsp/fractresampler.h"
#include "sampledata/typecpx.h"

class BlockResampler {
public:
    static constexpr uint32_t kChunk = 10000;
    // Ratios below this are refused.
    static constexpr float kMinRatio = 1e-6f;
    // Outputs beyond the ratio's count that the double-precision time may add.
    static constexpr uint32_t kMargin = 16;

    // ratio = output rate / input rate, for blocks of up to `length` inputs.
    // False when the ratio is below kMinRatio, not a finite number, or beyond
    // the resampler's reach (more than 10^7 outputs per input), or when the
    // resampler cannot be set up.
    bool configure(uint32_t length, float ratio);

    // Resamples in[0 .. n) chunk by chunk; writes at most room outputs to out
    // and answers how many it wrote. A stop test, when given, is asked before
    // every chunk: when it answers true the call ends there and stopped()
    // answers true until the next call.
    uint32_t process(const TYPECPX* in, uint32_t n, TYPECPX* out, uint32_t room,
                     const StopPredicate& stop = nullptr);
    bool stopped() const { return m_stopped; }

    float ratio() const { return m_ratio; }
    // Inputs per output, as the resampler takes it: 1 / ratio in single precision.
    float step() const { return m_step; }
    // The outputs `length` inputs can give, with the margin.
    static uint64_t outputCapacity(uint32_t length, float ratio);

private:
    CFractResampler m_resampler;
    float m_ratio = 0.0f;
    float m_step = 0.0f;
    bool m_stopped = false;
};
