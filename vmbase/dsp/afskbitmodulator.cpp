/*
 * Turns a bit sequence into one float block of audio-frequency shift keying, where each sample is
 * a cosine at the high tone for a set bit and the low tone for a clear bit. The settings check
 * gates the sample count, and a count of zero makes the modulator return null, so the three
 * functions run in that order.
 */
#include "dsp/afskbitmodulator.h"

#include <cmath>

#include "base/clock.h"

bool afsk_settings_valid(const AfskBitSettings& s) {
    return s.bitRate >= 1 && std::isfinite(s.sampleRate) && s.sampleRate <= 1e8f &&
           static_cast<float>(s.bitRate) <= s.sampleRate && std::isfinite(s.lowTone) && std::isfinite(s.highTone) &&
           s.lowTone > 0.0f && s.highTone > 0.0f;
}

uint64_t afsk_bit_samples(const AfskBitSettings& s, uint64_t n) {
    if (!afsk_settings_valid(s) || n == 0) return 0;
    // With 10 bits at 1200 bit/s and a 48000 Hz rate, N is 400, and 401 samples result. A NaN N
    // also fails the `<` test and gives 0.
    const float N = static_cast<float>(n) * s.sampleRate / static_cast<float>(s.bitRate);
    if (!(N < static_cast<float>(kMaxBlockSamples))) return 0;
    return static_cast<uint64_t>(N) + 1;
}

FloatBlock* afsk_modulate_bits(const AfskBitSettings& s, const uint8_t* bits, size_t n) {
    const uint64_t count = afsk_bit_samples(s, n);
    if (count == 0) return nullptr;
    FloatBlock* b = new_float_block(static_cast<uint32_t>(count));
    if (!b) return nullptr;
    for (uint64_t i = 0; i < count; i++) {
        // The bit index in 64 bits: i * bit rate passes 32 bits for long inputs.
        const uint64_t product = i * static_cast<uint64_t>(s.bitRate);
        uint64_t bit = static_cast<uint64_t>(static_cast<float>(product) / s.sampleRate);
        // The sample past the last whole bit maps to n and is held on the last bit. In the example
        // above, i = 400 gives 480000 / 48000 = 10, which becomes bit 9.
        if (bit >= n) bit = n - 1;
        const double f = bits[bit] ? s.highTone : s.lowTone;
        b->samples[i] = static_cast<float>(std::cos(2.0 * M_PI * f * static_cast<double>(i) / s.sampleRate));
    }
    b->id = next_block_id();
    b->length = static_cast<uint32_t>(count);
    b->sampleRate = s.sampleRate;
    b->timestamp = nowMs();
    return b;
}
