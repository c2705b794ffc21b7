/*
 * Implements NRZI and the G3RUH scrambler bit by bit over byte buffers. The scrambler keeps its
 * history in the caller's ScramblerState register, so consecutive calls continue one stream, while
 * each NRZI call starts again from level 0.
 */
#include "dsp/linecoding.h"

namespace {

// The XOR of the register's bits t steps back, over the taps.
unsigned feedback(const ScramblerState* st) {
    // Tap t reads register bit t - 1, the bit pushed t steps ago; a tap of 0 always reads 0.
    const uint32_t shifted = st->reg << 1;
    unsigned f = 0;
    for (uint32_t i = 0; i < st->count; i++) f ^= (shifted >> st->taps[i]) & 1u;
    return f;
}

template <bool kScramble>
void code(ScramblerState* st, const uint8_t* in, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; i++) {
        uint8_t o = 0;
        for (int j = 0; j < 8; j++) {
            const unsigned b = (in[i] >> j) & 1u;
            const unsigned bit = b ^ feedback(st);
            // Scrambling shifts in the output bit and descrambling shifts in the input bit, so
            // both registers hold the same scrambled history and the descrambler undoes the
            // scrambler.
            st->reg = (st->reg << 1) | (kScramble ? bit : b);
            o |= static_cast<uint8_t>(bit << j);
        }
        out[i] = o;
    }
}

}  // namespace

void nrzi_encode_bytes(const uint8_t* in, uint8_t* out, size_t n) {
    unsigned level = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t o = 0;
        for (int j = 0; j < 8; j++) {
            if (!((in[i] >> j) & 1u)) level ^= 1u;
            o |= static_cast<uint8_t>(level << j);
        }
        out[i] = o;
    }
}

void nrzi_decode_bytes(const uint8_t* in, uint8_t* out, size_t n) {
    unsigned prev = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t o = 0;
        for (int j = 0; j < 8; j++) {
            const unsigned b = (in[i] >> j) & 1u;
            o |= static_cast<uint8_t>((b == prev ? 1u : 0u) << j);
            prev = b;
        }
        out[i] = o;
    }
}

ScramblerState g3ruh_parse_mask(uint32_t mask) {
    ScramblerState st{};
    for (uint32_t j = 0; j < 32; j++)
        if (mask & (1u << j)) st.taps[st.count++] = j;
    return st;
}

bool g3ruh_state_valid(const ScramblerState& st) {
    // Meant for a state taken from outside, since feedback indexes taps up to count and shifts by
    // each tap.
    if (st.count > kScramblerMaxTaps) return false;
    for (uint32_t i = 0; i < st.count; i++)
        if (st.taps[i] > 31) return false;
    return true;
}

void g3ruh_scramble_bytes(ScramblerState* st, const uint8_t* in, uint8_t* out, size_t n) { code<true>(st, in, out, n); }
void g3ruh_descramble_bytes(ScramblerState* st, const uint8_t* in, uint8_t* out, size_t n) {
    code<false>(st, in, out, n);
}
