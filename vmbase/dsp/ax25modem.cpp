/*
 * Builds AX.25 frames and turns them into samples. ax25_frame_bytes lays out the addresses,
 * control and protocol bytes and the information, then appends the frame check sequence. The line
 * templates send preamble flags, the frame and postamble flags bit by bit, with NRZI tone
 * switching and bit stuffing. Ax25AfskLine writes real audio at the current tone, while
 * Ax25FskLine writes complex baseband offset from the tones' centre and can scramble each bit
 * first. All writers share the phase, tone, stuffing count and scrambler in AX25ModemState, so
 * bits must go in order and each call continues from the state the previous one left.
 */
#include "dsp/ax25modem.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/clock.h"
#include "base/diag.h"

namespace {

struct ModemRow {
    uint16_t baud;
    uint32_t rate;
    uint32_t tone1;
    uint32_t tone2;
};
const ModemRow kModems[4] = {
    {300, 48000, 1600, 1800},
    {1200, 48000, 1200, 2200},
    {2400, 48000, 2400, 4400},
    {9600, 960000, 3000, 9000},
};
constexpr uint32_t kG3ruhMask = 0x21000;  // taps 12 and 17
constexpr uint8_t kFlag = 0x7E;

// Bits on air for a frame of n bytes with its flags, before stuffing.
uint64_t frame_bits(const AX25ModemState* st, size_t n) {
    // Flags count as bytes: a 10-byte frame with 25 and 10 flags gives 8 * 45 = 360 bits.
    return 8u * (static_cast<uint64_t>(n) + st->preambleFlags + st->postambleFlags);
}

// Room for those bits with the most stuffing they can need.
uint64_t frame_samples(const AX25ModemState* st, size_t n) {
    const uint64_t b = frame_bits(st, n);
    // Stuffing adds at most one bit per five, so 360 bits get room for 360 + 72 + 1 = 433 bit
    // times.
    return (b + b / 5 + 1) * ax25_samples_per_bit(st);
}

// The G3RUH scrambler: the bit XOR the scrambled bits t steps earlier.
int scramble(AX25ModemState* st, int bit) {
    int s = bit & 1;
    // Bit j of shifted holds the scrambled bit j steps back, so each tap t XORs in the bit from t
    // bits earlier; storing s in bit 0 makes it visible to later bits.
    const uint32_t shifted = st->scrambler << 1;
    for (uint32_t i = 0; i < st->tapCount; i++) s ^= static_cast<int>((shifted >> st->taps[i]) & 1u);
    st->scrambler = shifted | static_cast<uint32_t>(s);
    return s;
}

void nrzi(AX25ModemState* st, int bit) {
    // A 0 swaps between the two tones by XOR with both (currentTone is always one of them); a 1
    // keeps the tone.
    if (!bit) st->currentTone ^= st->tone1 ^ st->tone2;
}

// Appends the frame check sequence of the bytes begin ... end - 1 (low byte
// first) and answers the position after it; crcOut, when given, gets the
// register before its complement.
uint8_t* append_fcs(const uint8_t* begin, uint8_t* end, uint16_t* crcOut) {
    // The register starts at 0xFFFF, and its complement is written low byte first.
    uint16_t crc = 0xFFFF;
    for (const uint8_t* q = begin; q < end; q++) crc = crc16_ccitt_update(crc, *q);
    if (crcOut) *crcOut = crc;
    const uint16_t fcs = static_cast<uint16_t>(~crc);
    *end++ = static_cast<uint8_t>(fcs & 0xFF);
    *end++ = static_cast<uint8_t>(fcs >> 8);
    return end;
}


}  // namespace

bool ax25_modem_setup(AX25ModemState* st, int speedIndex, int g3ruh) {
    if (speedIndex < 0 || speedIndex > 3) return false;
    const ModemRow& row = kModems[speedIndex];
    memset(st, 0, sizeof(*st));
    st->sampleRate = row.rate;
    st->baud = row.baud;
    st->tone1 = row.tone1;
    st->tone2 = row.tone2;
    st->preambleFlags = 25;
    st->postambleFlags = 10;
    st->g3ruh = g3ruh ? 1 : 0;
    st->scrambler = 0;
    ax25_modem_set_taps(st, kG3ruhMask);
    st->phase = 0.0;
    st->currentTone = st->tone1;
    st->ones = 0;
    return true;
}

void ax25_modem_set_taps(AX25ModemState* st, uint32_t mask) {
    st->tapCount = 0;
    for (uint32_t j = 0; j < 32; j++)
        if (mask & (1u << j)) st->taps[st->tapCount++] = j;
}

uint16_t crc16_ccitt_update(uint16_t crc, uint8_t byte) {
    uint32_t x = (byte ^ (crc & 0xFFu)) & 0xFFu;
    x = (x ^ (x << 4)) & 0xFFu;
    return static_cast<uint16_t>((((x << 8) | (crc >> 8)) ^ (x << 3) ^ (x >> 4)) & 0xFFFFu);
}

bool ax25_callsign_ssid(const char* text, int* ssid) {
    *ssid = 0;
    const char* dash = strchr(text, '-');
    // A missing dash or an empty suffix gives SSID 0 and success.
    if (!dash || !dash[1]) return true;
    // Only decimal digits after the '-' make an SSID; any other suffix reads as 0.
    int v = 0;
    for (const char* d = dash + 1; *d; d++) {
        if (*d < '0' || *d > '9') return true;
        // Accumulation stops once past 15 so long digit runs cannot overflow: "-99999" stops at 99
        // and is refused.
        if (v <= 15) v = v * 10 + (*d - '0');
    }
    if (v > 15) return false;
    *ssid = v;
    return true;
}

uint8_t* ax25_encode_address(uint8_t* out, const char* text) {
    size_t i = 0;
    for (; i < 6 && text[i] && text[i] != '-'; i++) out[i] = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) << 1);
    for (; i < 6; i++) out[i] = 0x40;
    int ssid = 0;
    if (!ax25_callsign_ssid(text, &ssid)) ssid = 0;
    // A refused SSID becomes 0; SSID 7 gives 0x60 + 14 = 0x6E.
    out[6] = static_cast<uint8_t>(0x60 + 2 * ssid);
    return out + 7;
}

size_t ax25_frame_bytes(uint8_t* out, const char* source, const char* destination, const uint8_t* data,
                        size_t length, uint16_t* crcOut) {
    uint8_t* p = ax25_encode_address(out, destination);
    p = ax25_encode_address(p, source);
    p[-1] |= 1;  // end of the address field
    *p++ = 0x03;
    *p++ = 0xF0;
    // Clipping keeps the frame inside the callers' buffers of kAx25Overhead + kAx25MaxInfo bytes.
    if (length > kAx25MaxInfo) length = kAx25MaxInfo;
    if (length) memcpy(p, data, length);
    p += length;
    p = append_fcs(out, p, crcOut);
    return static_cast<size_t>(p - out);
}

// ---- the modulators: one bit, byte and frame writer for both lines --------

int Ax25AfskLine::keyed(AX25ModemState*, int bit) { return bit; }
double Ax25AfskLine::frequency(const AX25ModemState* st) { return st->currentTone; }
float Ax25AfskLine::sample(double phase) { return static_cast<float>(0.75 * std::cos(phase)); }

int Ax25FskLine::keyed(AX25ModemState* st, int bit) { return st->g3ruh ? scramble(st, bit) : bit; }
double Ax25FskLine::frequency(const AX25ModemState* st) {
    // The offset from the centre of the two tones: tones of 3000 and 9000 give -3000 or +3000 Hz.
    return static_cast<float>(st->currentTone) - static_cast<float>(st->tone1 + st->tone2) * 0.5f;
}
TYPECPX Ax25FskLine::sample(double phase) {
    return TYPECPX{static_cast<float>(0.75 * std::cos(phase)), static_cast<float>(0.75 * std::sin(phase))};
}

template <class Line>
size_t ax25_line_bit(AX25ModemState* st, int bit, bool flag, typename Line::Sample* out, size_t room) {
    // Keying comes before NRZI, so with G3RUH the scrambled bit decides the tone.
    nrzi(st, Line::keyed(st, bit));
    const uint32_t spb = ax25_samples_per_bit(st);
    const double f = Line::frequency(st);
    size_t w = 0;
    // The phase advances by 2π f / rate per sample and carries across bits; writing stops at room.
    for (uint32_t k = 0; k < spb && w < room; k++) {
        out[w++] = Line::sample(st->phase);
        st->phase += 2.0 * M_PI * f / st->sampleRate;
    }
    // Flags are never stuffed; whether they clear the ones count depends on the line's
    // kFlagsResetOnes.
    if (flag) {
        if (Line::kFlagsResetOnes) st->ones = 0;
        return w;
    }
    if (bit) {
        // After five 1s a 0 is inserted through a nested call, and that 0 clears the count in its
        // else branch.
        if (++st->ones == 5) w += ax25_line_bit<Line>(st, 0, false, out + w, room - w);
    } else {
        st->ones = 0;
    }
    return w;
}

template <class Line>
size_t ax25_line_byte(AX25ModemState* st, uint8_t byte, bool flag, typename Line::Sample* out, size_t room) {
    size_t w = 0;
    for (int j = 0; j < 8; j++) w += ax25_line_bit<Line>(st, (byte >> j) & 1, flag, out + w, room - w);
    return w;
}

template <class Line>
size_t ax25_line_frame(AX25ModemState* st, const uint8_t* frame, size_t n, typename Line::Sample* out, size_t room) {
    size_t w = 0;
    for (int i = 0; i < st->preambleFlags; i++) w += ax25_line_byte<Line>(st, kFlag, true, out + w, room - w);
    for (size_t i = 0; i < n; i++) w += ax25_line_byte<Line>(st, frame[i], false, out + w, room - w);
    for (int i = 0; i < st->postambleFlags; i++) w += ax25_line_byte<Line>(st, kFlag, true, out + w, room - w);
    return w;
}

template size_t ax25_line_bit<Ax25AfskLine>(AX25ModemState*, int, bool, float*, size_t);
template size_t ax25_line_byte<Ax25AfskLine>(AX25ModemState*, uint8_t, bool, float*, size_t);
template size_t ax25_line_frame<Ax25AfskLine>(AX25ModemState*, const uint8_t*, size_t, float*, size_t);
template size_t ax25_line_bit<Ax25FskLine>(AX25ModemState*, int, bool, TYPECPX*, size_t);
template size_t ax25_line_byte<Ax25FskLine>(AX25ModemState*, uint8_t, bool, TYPECPX*, size_t);
template size_t ax25_line_frame<Ax25FskLine>(AX25ModemState*, const uint8_t*, size_t, TYPECPX*, size_t);

// ---- whole frames ----------------------------------------------------------

namespace {

// The frame as AFSK audio in a block of `capacity` samples, from the first
// sample on; length and capacity become the samples written. Null when the
// samples cannot be had.
FloatBlock* afsk_block(AX25ModemState* st, const uint8_t* frame, size_t n, uint64_t capacity) {
    // A capacity over the block limit answers null before any allocation.
    if (capacity > kMaxBlockSamples) return nullptr;
    FloatBlock* b = new_float_block(static_cast<uint32_t>(capacity));
    if (!b) return nullptr;
    const size_t w = ax25_line_frame<Ax25AfskLine>(st, frame, n, b->samples, static_cast<size_t>(capacity));
    b->id = next_block_id();
    b->length = static_cast<uint32_t>(w);
    // Capacity drops to the samples written, so the block shows no unused room.
    b->capacity = static_cast<uint32_t>(w);
    b->sampleRate = st->sampleRate;
    b->timestamp = nowMs();
    return b;
}

}  // namespace

FloatBlock* ax25_build_afsk(AX25ModemState* st, const char* source, const char* destination, const uint8_t* data,
                            size_t length) {
    uint8_t frame[kAx25Overhead + kAx25MaxInfo];
    const size_t n = ax25_frame_bytes(frame, source, destination, data, length);
    // A quarter second of spare room is added: 12000 samples at 48000 Hz.
    return afsk_block(st, frame, n, frame_samples(st, n) + static_cast<uint64_t>(0.25 * st->sampleRate));
}

CpxBlock* ax25_build_fsk(AX25ModemState* st, const char* source, const char* destination, const uint8_t* data,
                         size_t length) {
    uint8_t frame[kAx25Overhead + kAx25MaxInfo];
    uint16_t crc = 0;
    const size_t n = ax25_frame_bytes(frame, source, destination, data, length, &crc);
    diag_out("\nChecksum : %d\n", static_cast<int>(crc));
    // The frame starts 50 ms into the block (48000 samples at 960000 Hz), and the length counts
    // the whole block.
    const uint64_t lead = static_cast<uint64_t>(0.05 * st->sampleRate);
    const uint64_t total = static_cast<uint64_t>(0.25 * st->sampleRate) + frame_samples(st, n);
    if (total > kMaxBlockSamples) return nullptr;
    CpxBlock* b = new_cpx_block(static_cast<uint32_t>(total), 1);
    if (!b) return nullptr;
    ax25_line_frame<Ax25FskLine>(st, frame, n, b->cpx() + lead, static_cast<size_t>(total - lead));
    b->id = next_block_id();
    b->length = static_cast<uint32_t>(total);
    b->sampleRate = st->sampleRate;
    b->centerFrequency = 0;
    b->timestamp = 0;
    return b;
}

FloatBlock* ax25_build_afsk_digipeated(AX25ModemState* st, const char* source, const char* destination,
                                       const char* digi1, const char* digi2, const char* format, ...) {
    constexpr size_t kMaxBeforeFcs = 2046;
    uint8_t frame[kMaxBeforeFcs + 2];
    uint8_t* p = ax25_encode_address(frame, destination);
    p = ax25_encode_address(p, source);
    if (digi1) p = ax25_encode_address(p, digi1);
    if (digi2) p = ax25_encode_address(p, digi2);
    p[-1] |= 1;
    *p++ = 0x03;
    *p++ = 0xF0;
    // The formatted information is clipped to the room left after the addresses; a negative
    // vsnprintf result sends no information.
    const size_t room = kMaxBeforeFcs - static_cast<size_t>(p - frame);
    char info[kMaxBeforeFcs + 1];
    va_list ap;
    va_start(ap, format);
    const int made = vsnprintf(info, sizeof(info), format, ap);
    va_end(ap);
    size_t len = made > 0 ? static_cast<size_t>(made) : 0;
    if (len > room) len = room;
    memcpy(p, info, len);
    p += len;
    p = append_fcs(frame, p, nullptr);
    const size_t n = static_cast<size_t>(p - frame);
    return afsk_block(st, frame, n, frame_samples(st, n));
}

// Writes the digits most significant first as value % 91 + 33: value 91 with width 2 gives the
// codes 34 and 33. A width of 0 or less writes only the terminator.
char* base91_encode(char* buf, int width, uint32_t value) {
    for (int i = width - 1; i >= 0; i--) {
        buf[i] = static_cast<char>(value % 91 + 33);
        value /= 91;
    }
    buf[width > 0 ? width : 0] = 0;
    return buf;
}
