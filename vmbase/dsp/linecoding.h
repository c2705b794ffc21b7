// Bit-level line coding on byte buffers: NRZI and the G3RUH self-synchronising
// scrambler with a configurable tap mask. Bits are taken byte by byte, each
// byte from bit 0 to bit 7, and written in the same order.
#pragma once
#include <cstddef>
#include <cstdint>

// The scrambler state as scripts keep it: 136 bytes of little-endian 32-bit
// words, the register at offset 0, 32 tap positions from offset 4, the count
// of taps in use at offset 132.
constexpr size_t kScramblerStateBytes = 136;
constexpr uint32_t kScramblerMaxTaps = 32;

struct ScramblerState {
    uint32_t reg;
    uint32_t taps[32];
    uint32_t count;
};
static_assert(sizeof(ScramblerState) == kScramblerStateBytes, "scrambler state layout");

// A 0 bit toggles the level (starting at 0), a 1 keeps it; out gets the levels.
void nrzi_encode_bytes(const uint8_t* in, uint8_t* out, size_t n);
// 1 where a bit equals the previous level (starting at 0), else 0.
void nrzi_decode_bytes(const uint8_t* in, uint8_t* out, size_t n);

// A fresh state: register 0, the bit numbers of the mask's set bits.
ScramblerState g3ruh_parse_mask(uint32_t mask);
// Whether a state's count and taps can be used (count <= 32, taps <= 31).
bool g3ruh_state_valid(const ScramblerState& st);
// o[n] = b[n] XOR o[n - t] over the taps; the register advances.
void g3ruh_scramble_bytes(ScramblerState* st, const uint8_t* in, uint8_t* out, size_t n);
// o[n] = b[n] XOR b[n - t] over the taps; the register advances.
void g3ruh_descramble_bytes(ScramblerState* st, const uint8_t* in, uint8_t* out, size_t n);
