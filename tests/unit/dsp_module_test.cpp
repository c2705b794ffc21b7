// The "DSP" module on blocks that scripts cannot make themselves: a channel
// argument selects the samples channel * length ... of a block of two
// channels, and a 16-bit block is converted to float before the function
// runs. Each function's answer on such a block must equal its answer on a
// one-channel float block that holds the selected samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "js/jstask.h"
#include "js/objects/dspmodule.h"
#include "js/objects/floatdata.h"
#include "js/objects/iqdata.h"
#include "sampledata/cpxblock.h"
#include "sampledata/sampleconvert.h"
#include "scripttestsupport.h"

namespace {

constexpr uint32_t kLength = 8192;
constexpr uint64_t kRate = 48000;
constexpr int64_t kCentre = 7000000;
constexpr float kFullScale = 32768.0f;

// A task heap (the task does not run) with IQData, FloatData and DSP, and a
// script helper flat(v) that turns any answer into an array of numbers:
// kind, sizes, rates, centres and every sample.
struct DspHeap {
    // The holders and the wrapper outlive the heap, whose end finalises what is left.
    std::unique_ptr<js::ClassHolder<IQData>> iqHolder;
    std::unique_ptr<js::ClassHolder<FloatData>> floatHolder;
    std::unique_ptr<DUKDspWrapper> dsp;
    JSTask task;
    duk_context* ctx;

    DspHeap() : task("dsp-module", nullptr, nullptr), ctx(task.getHeap()) {
        iqHolder = std::make_unique<js::ClassHolder<IQData>>(&task, ctx);
        floatHolder = std::make_unique<js::ClassHolder<FloatData>>(&task, ctx);
        dsp = std::make_unique<DUKDspWrapper>(&task);
        dsp->install(ctx);
        eval("function flat(v) {"
             "  if (v === undefined) return ['undefined'];"
             "  if (typeof v === 'number') return ['number', v];"
             "  if (Array.isArray(v)) { var r = ['array', v.length];"
             "    v.forEach(function (e) { r = r.concat(flat(e)); }); return r; }"
             "  if (v instanceof IQData) { var n = v.getLength(); var b = new Float32Array(2 * n);"
             "    if (n) v.getSamples(0, b);"
             "    return ['IQData', n, v.getSampleRate(), v.getCenterFrequency(), v.getChannelCount()]"
             "      .concat(Array.prototype.slice.call(b)); }"
             "  if (v instanceof FloatData) { var m = v.getLength(); var f = new Float32Array(m);"
             "    if (m) v.getSamples(0, f);"
             "    return ['FloatData', m, v.getSampleRate()].concat(Array.prototype.slice.call(f)); }"
             "  return ['other', JSON.stringify(v)];"
             "}");
    }

    std::string eval(const std::string& code) { return evalToString(ctx, code); }

    // Makes the global `name` an IQData that owns the block.
    void put(const char* name, CpxBlock* block) {
        IQData* iq = IQData::wrap(ctx, new IQData(ctx, &task));
        ASSERT_NE(iq, nullptr);
        iq->setBlock(block);
        duk_put_global_string(ctx, name);
    }
};

// Channel c holds a tone at (c ? -3100 : 1700) Hz of amplitude (c ? 0.3 : 0.6)
// plus a little of the other channel's index, so that no two channels agree.
TYPECPX sample(uint32_t c, uint32_t n) {
    const double hz = c ? -3100.0 : 1700.0;
    const double a = c ? 0.3 : 0.6;
    const double t = 2.0 * M_PI * hz * n / kRate;
    return {static_cast<float>(a * std::cos(t) + 1e-4 * (n % 7)), static_cast<float>(a * std::sin(t))};
}

void fill_meta(CpxBlock* b) {
    b->length = kLength;
    b->sampleRate = kRate;
    b->centerFrequency = kCentre;
    b->timestamp = 1234;
}

// A float block of two channels.
CpxBlock* two_channel_float() {
    CpxBlock* b = new_cpx_block(kLength, 2);
    fill_meta(b);
    for (uint32_t c = 0; c < 2; c++)
        for (uint32_t n = 0; n < kLength; n++) b->cpx()[c * kLength + n] = sample(c, n);
    return b;
}

// A 16-bit block of two channels, each stored as I/Q pairs one after the other.
CpxBlock* two_channel_cs16() {
    CS16BlockPtr raw(new_cs16_block(kLength, 2));
    int16_t* s = raw->samples;
    for (uint32_t c = 0; c < 2; c++)
        for (uint32_t n = 0; n < kLength; n++) {
            const TYPECPX x = sample(c, n);
            s[2 * (c * kLength + n)] = static_cast<int16_t>(std::lround(x.re * kFullScale));
            s[2 * (c * kLength + n) + 1] = static_cast<int16_t>(std::lround(x.im * kFullScale));
        }
    raw->length = kLength;
    raw->fullScale = kFullScale;
    CpxBlock* b = cpx_block_from_cs16(raw.release());
    fill_meta(b);
    b->fullScale = kFullScale;
    return b;
}

// A one-channel 16-bit block of the samples.
CpxBlock* cs16_block(const std::vector<TYPECPX>& x) {
    const uint32_t n = static_cast<uint32_t>(x.size());
    CS16BlockPtr raw(new_cs16_block(n, 1));
    for (uint32_t i = 0; i < n; i++) {
        raw->samples[2 * i] = static_cast<int16_t>(std::lround(x[i].re * kFullScale));
        raw->samples[2 * i + 1] = static_cast<int16_t>(std::lround(x[i].im * kFullScale));
    }
    raw->length = n;
    CpxBlock* b = cpx_block_from_cs16(raw.release());
    b->sampleRate = kRate;
    b->fullScale = kFullScale;
    return b;
}

// Channel c of a block as a one-channel float block (16-bit samples converted).
CpxBlock* channel_copy(const CpxBlock* src, uint32_t c) {
    CpxBlock* b = new_cpx_block(kLength, 1);
    fill_meta(b);
    if (src->floatdata)
        for (uint32_t n = 0; n < kLength; n++) b->cpx()[n] = src->cpx()[c * kLength + n];
    else
        cs16_to_cpx(src->cs16() + 2 * static_cast<size_t>(c) * kLength, b->cpx(), kLength,
                    cs16_scale(src->fullScale), src->dcOffset);
    return b;
}

// Each call with X standing for the input and C for the channel.
const char* const kCalls[] = {
    "DSP.shift(X, 500, C)",
    "DSP.square(X, C)",
    "DSP.quadric(X, 0, C)",
    "DSP.filter(X, 4800, 2, -1700, C)",
    "DSP.resample(X, 0.75, C)",
    "DSP.decompose(X, 8, undefined, C)",
    "DSP.decompose(X, 4, 250, C)",
    "DSP.fmdemod(X, C)",
    "DSP.rmsprofile(X, 1000, C)",
    "DSP.offset(X, 0, C)",
};

std::string call(const char* pattern, const std::string& input, int channel) {
    std::string s = pattern;
    s.replace(s.find('X'), 1, input);
    s.replace(s.find('C'), 1, std::to_string(channel));
    return "JSON.stringify(flat(" + s + "))";
}

}  // namespace

TEST(DspModule, ChannelArgumentSelectsTheChannelsSamples) {
    DspHeap h;
    CpxBlock* both = two_channel_float();
    h.put("one0", channel_copy(both, 0));
    h.put("one1", channel_copy(both, 1));
    h.put("both", both);
    for (const char* pattern : kCalls) {
        SCOPED_TRACE(pattern);
        const std::string c0 = h.eval(call(pattern, "both", 0));
        const std::string c1 = h.eval(call(pattern, "both", 1));
        EXPECT_EQ(c0, h.eval(call(pattern, "one0", 0)));
        EXPECT_EQ(c1, h.eval(call(pattern, "one1", 0)));
        EXPECT_NE(c0, c1);
        EXPECT_EQ(c0.rfind("[\"undefined\"]", 0), std::string::npos) << c0;
        EXPECT_EQ(h.eval(call(pattern, "both", 2)), "[\"undefined\"]");
        EXPECT_EQ(h.eval(call(pattern, "both", -1)), "[\"undefined\"]");
    }
    // Results are one-channel blocks whatever the input held.
    EXPECT_EQ(h.eval("DSP.shift(both, 1, 1).getChannelCount()"), "1");
    // Without a channel argument the first channel is used.
    EXPECT_EQ(h.eval("JSON.stringify(flat(DSP.quadric(both, 1)))"), h.eval(call("DSP.quadric(X, 0, C)", "both", 0)));
    EXPECT_EQ(h.eval("JSON.stringify(flat(DSP.fmdemod(both)))"), h.eval(call("DSP.fmdemod(X, C)", "both", 0)));
}

TEST(DspModule, SixteenBitBlocksAreConvertedFirst) {
    DspHeap h;
    CpxBlock* probe = two_channel_cs16();
    h.put("ref0", channel_copy(probe, 0));
    h.put("ref1", channel_copy(probe, 1));
    free_cpx_block(probe);
    for (const char* pattern : kCalls) {
        SCOPED_TRACE(pattern);
        for (int c = 0; c < 2; c++) {
            // A fresh 16-bit block for each call: the first call converts it in place.
            h.put("raw", two_channel_cs16());
            duk_get_global_string(h.ctx, "raw");
            IQData* raw = IQData::fromStack(h.ctx, -1);
            duk_pop(h.ctx);
            ASSERT_NE(raw, nullptr);
            ASSERT_EQ(raw->getBlock()->floatdata, 0);
            EXPECT_EQ(h.eval(call(pattern, "raw", c)), h.eval(call(pattern, c ? "ref1" : "ref0", 0)));
            EXPECT_EQ(raw->getBlock()->floatdata, 1);
        }
    }
    // Both blocks of the matched filter are converted: a reference of random
    // phase, placed at sample 300 of a silent signal, is found there.
    std::vector<TYPECPX> reference(256);
    uint32_t seed = 12345;
    for (TYPECPX& x : reference) {
        seed = seed * 1664525u + 1013904223u;
        const double phase = 2.0 * M_PI * (seed >> 8) / 16777216.0;
        x = {static_cast<float>(0.5 * std::cos(phase)), static_cast<float>(0.5 * std::sin(phase))};
    }
    std::vector<TYPECPX> signal(2048, TYPECPX{0.0f, 0.0f});
    std::copy(reference.begin(), reference.end(), signal.begin() + 300);
    h.put("sig16", cs16_block(signal));
    h.put("ref16", cs16_block(reference));
    EXPECT_EQ(h.eval("JSON.stringify(DSP.matchedfilter(sig16, ref16))"), "{\"detection_count\":1,\"detections\":[300]}");
    for (const char* name : {"sig16", "ref16"}) {
        duk_get_global_string(h.ctx, name);
        IQData* iq = IQData::fromStack(h.ctx, -1);
        duk_pop(h.ctx);
        ASSERT_NE(iq, nullptr);
        EXPECT_EQ(iq->getBlock()->floatdata, 1) << name;
    }
}
