// AX.25 UI frames and their modulation: the address field, control 0x03 and
// protocol identifier 0xF0, the information field, the CRC-16-CCITT frame
// check sequence, 0x7E flags, bit stuffing, NRZI, and for the 9600 Bd mode the
// G3RUH scrambler 1 + x^12 + x^17. Two modulators: real audio (AFSK, two
// tones) and complex baseband (two tones centred on 0 Hz). Every frame is
// built from a fresh modem state, so equal inputs give equal samples.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "sampledata/cpxblock.h"

// The most information bytes a frame carries; longer data is cut.
constexpr size_t kAx25MaxInfo = 2031;
// Bytes of a frame without information: two addresses, control, PID, FCS.
constexpr size_t kAx25Overhead = 7 + 7 + 1 + 1 + 2;

struct AX25ModemState {
    uint32_t sampleRate;
    uint16_t baud;
    uint32_t tone1;
    uint32_t tone2;
    uint8_t preambleFlags;
    uint8_t postambleFlags;
    uint8_t g3ruh;
    uint32_t scrambler;
    uint32_t taps[32];
    uint32_t tapCount;
    double phase;
    uint32_t currentTone;
    uint8_t ones;
};

// Speed index: 0 for 300 Bd, 1 for 1200, 2 for 2400, 3 for 9600. False for
// another index (the state is then left as it was).
bool ax25_modem_setup(AX25ModemState* st, int speedIndex, int g3ruh);
// Taps from the set bits of the mask, in increasing order.
void ax25_modem_set_taps(AX25ModemState* st, uint32_t mask);
inline uint32_t ax25_samples_per_bit(const AX25ModemState* st) { return st->sampleRate / st->baud; }

uint16_t crc16_ccitt_update(uint16_t crc, uint8_t byte);

// The SSID a callsign text carries after its first '-': the decimal digits
// that follow it, 0 without a '-' or when the suffix is empty or not all
// decimal digits. False for an SSID above 15, which would not fit the four
// bits the address byte has for it.
bool ax25_callsign_ssid(const char* text, int* ssid);
// Writes the 7 address bytes of a callsign text ("N0CALL-7"); answers the
// position after them. The text's SSID must have passed ax25_callsign_ssid.
uint8_t* ax25_encode_address(uint8_t* out, const char* text);

// The frame bytes between the flags (addresses, control, PID, information
// cut to kAx25MaxInfo, FCS) into out (room for kAx25Overhead + kAx25MaxInfo);
// answers their count. crcOut, when given, gets the CRC register before its
// complement.
size_t ax25_frame_bytes(uint8_t* out, const char* source, const char* destination, const uint8_t* data,
                        size_t length, uint16_t* crcOut = nullptr);

// The two lines the modulators drive, as parameters of one bit, byte and
// frame writer: what a bit keys (the scrambler in front or not), the tone's
// frequency, the sample of a phase, and whether flags reset the ones counter.
struct Ax25AfskLine {  // real audio, the tones as they are
    using Sample = float;
    static int keyed(AX25ModemState* st, int bit);
    static double frequency(const AX25ModemState* st);
    static Sample sample(double phase);
    static constexpr bool kFlagsResetOnes = true;
};
struct Ax25FskLine {  // complex baseband, the tones' mean at 0 Hz, G3RUH when asked
    using Sample = TYPECPX;
    static int keyed(AX25ModemState* st, int bit);
    static double frequency(const AX25ModemState* st);
    static Sample sample(double phase);
    static constexpr bool kFlagsResetOnes = false;
};

// Bit, byte and frame writers of a line (Ax25AfskLine or Ax25FskLine):
// samples written from out on (room for `room` samples; writing stops
// there). Each answers the samples written. A bit is NRZI-coded, sent as a
// bit period of phase-continuous samples, and outside flags followed by a
// stuffed 0 after five 1 bits; a byte goes least significant bit first; a
// frame is sent between its preamble and postamble flags.
template <class Line>
size_t ax25_line_bit(AX25ModemState* st, int bit, bool flag, typename Line::Sample* out, size_t room);
template <class Line>
size_t ax25_line_byte(AX25ModemState* st, uint8_t byte, bool flag, typename Line::Sample* out, size_t room);
template <class Line>
size_t ax25_line_frame(AX25ModemState* st, const uint8_t* frame, size_t n, typename Line::Sample* out, size_t room);

// The whole frame as AFSK audio at the state's rate, from the first sample on
// (the buffer has a quarter second spare; length and capacity are the samples
// written). Null when the samples cannot be had.
FloatBlock* ax25_build_afsk(AX25ModemState* st, const char* source, const char* destination, const uint8_t* data,
                            size_t length);
// The whole frame as complex baseband after 50 ms of silence, with a zero
// tail up to a quarter second spare; prints the frame's checksum. Null when
// the samples cannot be had.
CpxBlock* ax25_build_fsk(AX25ModemState* st, const char* source, const char* destination, const uint8_t* data,
                         size_t length);

// The frame with up to two digipeater addresses after the source (null: none;
// bit 0 set on the last address present) and an information field formatted
// from `format` (printf rules), cut so that the frame before its check
// sequence has at most 2046 bytes; modulated as AFSK into a buffer without the
// quarter second spare. Null when the samples cannot be had.
FloatBlock* ax25_build_afsk_digipeated(AX25ModemState* st, const char* source, const char* destination,
                                       const char* digi1, const char* digi2, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// Writes `width` base-91 digits of value (most significant first, each digit
// plus 33) and a zero byte into buf (room for width + 1); answers buf.
char* base91_encode(char* buf, int width, uint32_t value);
