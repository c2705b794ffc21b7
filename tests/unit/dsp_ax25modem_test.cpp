// The AX.25 frame builder and the AFSK bit modulator: frame bytes, check
// sequence, bit stuffing, NRZI tone changes and the sample counts they give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/afskbitmodulator.h"
#include "dsp/ax25modem.h"
#include "dsp/linecoding.h"

namespace {

struct BlockFree {
    void operator()(FloatBlock* b) const { free_float_block(b); }
};

// The tone of each bit period of real AFSK samples (the stronger of the two).
std::vector<uint32_t> tones_of(const float* x, size_t n, const AX25ModemState& st) {
    const uint32_t spb = ax25_samples_per_bit(&st);
    std::vector<uint32_t> out;
    for (size_t b = 0; (b + 1) * spb <= n; b++) {
        double p[2] = {0, 0};
        const uint32_t f[2] = {st.tone1, st.tone2};
        for (int k = 0; k < 2; k++) {
            double re = 0, im = 0;
            for (uint32_t i = 0; i < spb; i++) {
                const double w = 2 * M_PI * f[k] * i / st.sampleRate;
                re += x[b * spb + i] * std::cos(w);
                im += x[b * spb + i] * std::sin(w);
            }
            p[k] = re * re + im * im;
        }
        out.push_back(p[0] > p[1] ? f[0] : f[1]);
    }
    return out;
}

}  // namespace

TEST(Ax25Frame, BytesAndChecksumOfTheKnownFrame) {
    uint8_t frame[kAx25Overhead + kAx25MaxInfo];
    uint16_t crc = 0;
    const uint8_t abc[] = {'a', 'b', 'c'};
    const size_t n = ax25_frame_bytes(frame, "N0CALL-7", "APRS", abc, 3, &crc);
    const uint8_t want[] = {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x60, 0x86, 0x82, 0x98, 0x98,
                            0x6F, 0x03, 0xF0, 0x61, 0x62, 0x63, 0x7B, 0xDB};
    ASSERT_EQ(n, sizeof(want));
    EXPECT_EQ(0, memcmp(frame, want, n));
    EXPECT_EQ(crc, 9348);

    uint16_t check = 0xFFFF;
    for (const char* p = "123456789"; *p; p++) check = crc16_ccitt_update(check, static_cast<uint8_t>(*p));
    EXPECT_EQ(static_cast<uint16_t>(~check), 0x906E);
}

TEST(Ax25Frame, AddressesAndSsids) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t last;
    } cases[] = {
        // A decimal suffix of 0 ... 15 is the SSID.
        {"N0CALL", true, 0x60}, {"N0CALL-0", true, 0x60}, {"AB-15", true, 0x7E}, {"LONGCALLSIGN-3", true, 0x66},
        {"N0CALL-007", true, 0x6E},
        // Any other suffix reads as SSID 0.
        {"N0CALL-", true, 0x60}, {"N0CALL-X", true, 0x60}, {"N0CALL-1x", true, 0x60}, {"AB-CD", true, 0x60},
        {"N0CALL--1", true, 0x60},
        // Above 15 it would reach bit 7 of the address byte.
        {"N0CALL-16", false, 0}, {"N0CALL-99", false, 0}, {"N0CALL-123", false, 0},
        {"N0CALL-99999999999999999999", false, 0}};
    for (const Case& c : cases) {
        int ssid = -1;
        EXPECT_EQ(ax25_callsign_ssid(c.text, &ssid), c.ok) << c.text;
        if (!c.ok) continue;
        uint8_t a[7];
        EXPECT_EQ(ax25_encode_address(a, c.text), a + 7);
        EXPECT_EQ(a[6], c.last) << c.text;
    }
    uint8_t a[7];
    ax25_encode_address(a, "LONGCALLSIGN-3");
    EXPECT_EQ(0, memcmp(a, "\x98\x9E\x9C\x8E\x86\x82", 6));
    ax25_encode_address(a, "ab");
    EXPECT_EQ(0, memcmp(a, "\xC2\xC4\x40\x40\x40\x40", 6));  // no capitals, spaces padded
}

TEST(Ax25Frame, LongDataIsCutTo2031Bytes) {
    std::vector<uint8_t> data(3000, 0x55), frame(kAx25Overhead + kAx25MaxInfo);
    EXPECT_EQ(ax25_frame_bytes(frame.data(), "A", "B", data.data(), data.size()), kAx25Overhead + 2031);
}

TEST(Ax25Modulator, StuffedBitsOfTheKnownFrameAt1200Bd) {
    AX25ModemState st;
    ASSERT_TRUE(ax25_modem_setup(&st, 1, 0));
    const uint8_t abc[] = {'a', 'b', 'c'};
    std::unique_ptr<FloatBlock, BlockFree> b(ax25_build_afsk(&st, "N0CALL-7", "APRS", abc, 3));
    ASSERT_TRUE(b);
    // (25 + 21 + 10) * 8 bits and two stuffed ones, 40 samples each.
    EXPECT_EQ(b->length, 18000u);
    EXPECT_EQ(b->sampleRate, 48000.0);
    for (uint32_t i = 0; i < b->length; i++) ASSERT_LE(std::fabs(b->samples[i]), 0.75f + 1e-6f);

    // Equal inputs give equal samples: every build starts from a fresh state.
    AX25ModemState st2;
    ax25_modem_setup(&st2, 1, 0);
    std::unique_ptr<FloatBlock, BlockFree> again(ax25_build_afsk(&st2, "N0CALL-7", "APRS", abc, 3));
    ASSERT_TRUE(again && again->length == b->length);
    EXPECT_EQ(0, memcmp(b->samples, again->samples, b->length * sizeof(float)));
}

TEST(Ax25Modulator, FiveOnesAreFollowedByAToneChangeAndFlagsAreNotStuffed) {
    // A frame of 0xFF data: each run of five 1 bits gets a stuffed 0, which
    // switches the tone; in the flags (six 1 bits) nothing is stuffed.
    AX25ModemState st;
    ax25_modem_setup(&st, 1, 0);
    std::vector<float> x(200000);
    const uint8_t flags[2] = {0x7E, 0x7E};
    size_t w = 0;
    for (uint8_t f : flags) w += ax25_line_byte<Ax25AfskLine>(&st, f, true, x.data() + w, x.size() - w);
    EXPECT_EQ(w, 16u * 40u);
    for (int i = 0; i < 2; i++) w += ax25_line_byte<Ax25AfskLine>(&st, 0xFF, false, x.data() + w, x.size() - w);
    // 16 data bits with three stuffed zeros (after bits 5, 10 and 15).
    EXPECT_EQ(w, (16u + 16u + 3u) * 40u);
    AX25ModemState probe;
    ax25_modem_setup(&probe, 1, 0);
    const std::vector<uint32_t> tones = tones_of(x.data(), w, probe);
    ASSERT_EQ(tones.size(), 35u);
    // Data periods: 5 equal tones, a change (the stuffed 0), and so on.
    for (size_t k = 16; k < 35; k++) {
        const bool stuffed = k == 21 || k == 27 || k == 33;
        EXPECT_EQ(tones[k] != tones[k - 1], stuffed) << "bit period " << k;
    }
}

TEST(Ax25Modulator, BasebandBlockAndScrambledBits) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    struct Case {
        int speed;
        int g3ruh;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}};
    std::vector<std::vector<float>> freqs;
    for (const Case& c : cases) {
        AX25ModemState st;
        ASSERT_TRUE(ax25_modem_setup(&st, c.speed, c.g3ruh));
        CpxBlockPtr b(ax25_build_fsk(&st, "N0CALL-7", "APRS", abc, 3));
        ASSERT_TRUE(b);
        const uint32_t spb = ax25_samples_per_bit(&st);
        const uint64_t bits = 8 * (21 + 35);
        EXPECT_EQ(b->length, static_cast<uint32_t>(0.25 * st.sampleRate) + (bits + bits / 5 + 1) * spb);
        EXPECT_EQ(b->sampleRate, st.sampleRate);
        const uint32_t lead = static_cast<uint32_t>(0.05 * st.sampleRate);
        for (uint32_t i = 0; i < lead; i++) ASSERT_EQ(b->cpx()[i].re, 0.0f);
        // The tones sit at +-(tone2 - tone1) / 2 around 0 Hz.
        const TYPECPX* x = b->cpx() + lead;
        std::vector<float> f;
        for (uint64_t k = 0; k < bits; k++) {
            const TYPECPX a = x[k * spb + spb / 2], z = x[k * spb + spb / 2 + 1];
            const double step = std::atan2(a.re * z.im - a.im * z.re, a.re * z.re + a.im * z.im);
            f.push_back(static_cast<float>(step * st.sampleRate / (2 * M_PI)));
        }
        const float half = (static_cast<float>(st.tone2) - static_cast<float>(st.tone1)) / 2;
        for (float v : f) ASSERT_NEAR(std::fabs(v), half, 1.0f) << c.speed;
        freqs.push_back(f);
    }
    // G3RUH changes the bits on air; without it 9600 Bd sends the same
    // pattern of tone changes as the slower speeds.
    auto changes = [](const std::vector<float>& f) {
        std::vector<bool> c;
        for (size_t i = 1; i < f.size(); i++) c.push_back((f[i] > 0) != (f[i - 1] > 0));
        return c;
    };
    EXPECT_EQ(changes(freqs[1]), changes(freqs[3]));
    EXPECT_NE(changes(freqs[3]), changes(freqs[4]));
}

TEST(AfskBits, SampleCountsAndToneOfEverySample) {
    AfskBitSettings s;
    s.sampleRate = 48000;
    s.bitRate = 1200;
    s.lowTone = 1200;
    s.highTone = 2200;
    std::vector<uint8_t> bits(12, 0);
    EXPECT_EQ(afsk_bit_samples(s, bits.size()), 481u);
    // Past 2^32 / bit rate samples the product i * bit rate needs 64 bits:
    // 100000 bits at 1200 Bd are 4 million samples, i * 1200 reaching 4.8e9.
    bits.assign(100000, 0);
    for (size_t i = 0; i < bits.size(); i++) bits[i] = (i / 3) % 2;
    std::unique_ptr<FloatBlock, BlockFree> b(afsk_modulate_bits(s, bits.data(), bits.size()));
    ASSERT_TRUE(b);
    ASSERT_EQ(b->length, 4000001u);
    const uint64_t probes[] = {0, 39, 40, 3579139, 3579140, 3600000, 3999960, 3999999, 4000000};
    for (uint64_t i : probes) {
        uint64_t bit = static_cast<uint64_t>(static_cast<float>(i * 1200) / 48000.0f);
        if (bit >= bits.size()) bit = bits.size() - 1;  // the last sample takes the last bit's tone
        const double f = bits[bit] ? 2200.0 : 1200.0;
        EXPECT_NEAR(b->samples[i], std::cos(2 * M_PI * f * static_cast<double>(i) / 48000.0), 1e-4) << i;
    }
}

TEST(AfskBits, RefusedSettings) {
    const AfskBitSettings def;
    struct Case {
        float rate;
        int bitRate;
        float low, high;
    } cases[] = {{48000, 0, 1200, 2200}, {48000, -1, 1200, 2200}, {48000, 96000, 1200, 2200},
                 {48000, 1200, -1, 2200}, {48000, 1200, 1200, NAN}, {INFINITY, 1200, 1200, 2200}};
    for (const Case& c : cases) {
        AfskBitSettings s = def;
        s.sampleRate = c.rate;
        s.bitRate = c.bitRate;
        s.lowTone = c.low;
        s.highTone = c.high;
        EXPECT_FALSE(afsk_settings_valid(s));
        const uint8_t one = 1;
        EXPECT_EQ(afsk_modulate_bits(s, &one, 1), nullptr);
    }
}

TEST(LineCoding, StateChecks) {
    ScramblerState st = g3ruh_parse_mask(0x21000);
    EXPECT_EQ(st.count, 2u);
    EXPECT_EQ(st.taps[0], 12u);
    EXPECT_EQ(st.taps[1], 17u);
    EXPECT_TRUE(g3ruh_state_valid(st));
    st.count = 33;
    EXPECT_FALSE(g3ruh_state_valid(st));
    st = g3ruh_parse_mask(0xFFFFFFFFu);
    EXPECT_EQ(st.count, 32u);
    EXPECT_TRUE(g3ruh_state_valid(st));
    st.taps[31] = 32;
    EXPECT_FALSE(g3ruh_state_valid(st));
}

TEST(Ax25Frame, DigipeatedFrameAndBase91) {
    AX25ModemState st, plain;
    ax25_modem_setup(&st, 1, 0);
    ax25_modem_setup(&plain, 1, 0);
    // Without digipeaters and with the same text it is the frame of
    // ax25_build_afsk, less the quarter second spare.
    std::unique_ptr<FloatBlock, BlockFree> d(
        ax25_build_afsk_digipeated(&st, "N0CALL-7", "APRS", nullptr, nullptr, "%s", "abc"));
    std::unique_ptr<FloatBlock, BlockFree> a(ax25_build_afsk(&plain, "N0CALL-7", "APRS",
                                                             reinterpret_cast<const uint8_t*>("abc"), 3));
    ASSERT_TRUE(d && a);
    ASSERT_EQ(d->length, a->length);
    EXPECT_EQ(0, memcmp(d->samples, a->samples, a->length * sizeof(float)));
    // Two digipeaters add 14 bytes; a long text is cut at 2046 bytes before the FCS.
    AX25ModemState st2;
    ax25_modem_setup(&st2, 1, 0);
    std::unique_ptr<FloatBlock, BlockFree> two(
        ax25_build_afsk_digipeated(&st2, "N0CALL-7", "APRS", "WIDE1-1", "WIDE2-2", "%d%s", 7, std::string(5000, 'x').c_str()));
    ASSERT_TRUE(two);
    EXPECT_GE(two->length, (25u + 2048u + 10u) * 8u * 40u);
    EXPECT_LE(two->length, ((25u + 2048u + 10u) * 8u * 6u / 5u + 1u) * 40u);

    char buf[8];
    EXPECT_STREQ(base91_encode(buf, 4, 0), "!!!!");
    EXPECT_STREQ(base91_encode(buf, 2, 91 * 3 + 5), "$&");
    EXPECT_STREQ(base91_encode(buf, 1, 90), "{");
}
