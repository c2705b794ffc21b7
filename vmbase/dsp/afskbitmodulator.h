// Two-tone audio from an array of bit values without framing: one byte per
// bit (non-zero is a 1, sent on the high tone). The tone of a sample is that
// of the bit it falls in; its phase is that of the running sample index, so
// it jumps where the tone changes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sampledata/cpxblock.h"

struct AfskBitSettings {
    float sampleRate = 8000.0f;
    int bitRate = 300;
    float lowTone = 1000.0f;
    float highTone = 2000.0f;
};

// Whether the settings make a signal: a bit rate from 1 up to the sample
// rate, positive finite tones and a sample rate of at most 10^8 Hz.
bool afsk_settings_valid(const AfskBitSettings& s);

// Samples of n bits: (int)(n * rate / bit rate) + 1; 0 when the settings are
// refused or the count passes the block limit.
uint64_t afsk_bit_samples(const AfskBitSettings& s, uint64_t n);

// The block of n bits (n >= 1): afsk_bit_samples(n) samples at the sample
// rate, timestamp now. The last sample can fall one bit past the buffer; it
// takes the tone of the last bit. Null when refused or the memory cannot be had.
FloatBlock* afsk_modulate_bits(const AfskBitSettings& s, const uint8_t* bits, size_t n);
