#include "js/objects/dspmodule.h"

#include <cmath>
#include <vector>

#include "base/clock.h"
#include "base/diag.h"
#include "base/numbers.h"
#include "dsp/banddecomposer.h"
#include "dsp/blockresampler.h"
#include "dsp/decimatingfilter.h"
#include "dsp/fmdemodulator.h"
#include "dsp/matchedfilter.h"
#include "dsp/offsetestimator.h"
#include "dsp/rmsprofile.h"
#include "dsp/samplepowers.h"
#include "dsp/shiftmixer.h"
#include "dsp/tonegenerator.h"
#include "js/jstask.h"
#include "js/objects/floatdata.h"
#include "js/objects/iqdata.h"
#include "js/scriptvalues.h"
#include "sampledata/cpxblock.h"

// Every function reads its number arguments before it takes the input's
// samples (a valueOf of an argument is script code that may change the
// input), and computes before it makes any script value (making one may run
// finalizers, which are script code too).

namespace {

// The threshold of the matched filter's detections, in dB.
constexpr float kMatchedThresholdDb = -2.0f;

// Whether an optional argument was given: present and not undefined.
bool given(duk_context* ctx, duk_idx_t idx) { return idx < duk_get_top(ctx) && !duk_is_undefined(ctx, idx); }

// The input of a function: an IQData and one channel of its block.
struct Input {
    IQData* iq = nullptr;
    const CpxBlock* block = nullptr;   // null: the object holds no block
    const TYPECPX* samples = nullptr;  // the channel's first sample; null without samples
    uint32_t length = 0;               // the channel's samples (0 without samples)

    JSTask* task() const { return iq->task(); }
    double rate() const { return block ? static_cast<double>(block->sampleRate) : 0.0; }
    int64_t centre() const { return block ? block->centerFrequency : 0; }
    int64_t timestamp() const { return block ? block->timestamp : 0; }
};

// The IQData at idx and the channel's samples of its block, a 16-bit block
// being converted to float samples first. False when the value is not an
// IQData, the conversion cannot be made, or the channel lies outside
// 0 ... channels - 1.
bool take_input(duk_context* ctx, duk_idx_t idx, int64_t channel, Input* in) {
    IQData* iq = IQData::fromStack(ctx, idx);
    if (!iq) return false;
    CpxBlock* b = iq->getBlock(true);
    if (b && !b->floatdata) return false;
    const uint32_t channels = iq->getChannelCount() > 0 ? iq->getChannelCount() : 1;
    if (channel < 0 || channel >= static_cast<int64_t>(channels)) return false;
    in->iq = iq;
    in->block = b;
    if (b && b->samples && b->length > 0) {
        in->samples = b->cpx() + static_cast<size_t>(channel) * b->length;
        in->length = b->length;
    }
    return true;
}

// What the caller of result_block does with the samples: leaves some of them
// as they are (they must start at zero), or writes every one of them, in
// which case nothing need be written before.
enum class Fill { Zeroed, ByCaller };

// A result block: one channel of float samples with room for `capacity`,
// length 0, the input's centre, rate and timestamp (zero without an input)
// and every other field zero. Null when the size is refused or the memory
// cannot be had. The one place where the module allocates sample blocks.
CpxBlockPtr result_block(uint64_t capacity, const Input* in, Fill fill = Fill::Zeroed) {
    if (capacity > kMaxBlockSamples) return nullptr;
    const uint32_t n = static_cast<uint32_t>(capacity);
    CpxBlockPtr b(fill == Fill::ByCaller ? new_cpx_block_unfilled(n, 1) : new_cpx_block(n, 1));
    if (!b) return nullptr;
    b->id = 0;
    if (in) {
        b->centerFrequency = in->centre();
        b->sampleRate = in->block ? in->block->sampleRate : 0;
        b->timestamp = in->timestamp();
    }
    return b;
}

// Pushes a new IQData of the task holding the block (none when null).
void push_iqdata(duk_context* ctx, JSTask* task, CpxBlockPtr block, const char* name = "no_name") {
    IQData* iq = IQData::push(ctx, task, name);
    if (iq) iq->setBlock(block.release());
}

// Pushes a new FloatData of the task holding the block.
void push_floatdata(duk_context* ctx, JSTask* task, FloatBlockPtr block) {
    FloatData* fd = FloatData::push(ctx, task);
    if (fd) fd->setBlock(block.release());
}

// A float block of n real values (zero), length n; null when refused.
FloatBlockPtr float_result(uint64_t n) {
    if (n > kMaxBlockSamples) return nullptr;
    FloatBlockPtr b(new_float_block(static_cast<uint32_t>(n)));
    if (b) b->length = static_cast<uint32_t>(n);
    return b;
}

// DSP.tone(freqHz, count, sampleRate [, amplitude [, phaseRad]])
duk_ret_t dsp_tone(duk_context* ctx) {
    JSTask* task = js::taskOf(ctx, true);
    if (!task) return 0;
    const double freq = js::argNumber(ctx, 0);
    const int64_t count = js::argInt64(ctx, 1);
    const double rate = js::argNumber(ctx, 2);
    const float amplitude = given(ctx, 3) ? static_cast<float>(js::argNumber(ctx, 3)) : 1.0f;
    const float phase = given(ctx, 4) ? static_cast<float>(js::argNumber(ctx, 4)) : 0.0f;
    if (count <= 0 || static_cast<uint64_t>(count) > kMaxBlockSamples) return 0;
    ToneGenerator tone;
    // Only a frequency of a magnitude above 0 makes a tone: one that is not
    // a number gives zeros, as 0 Hz does.
    if (!tone.configure(std::isnan(freq) ? 0.0 : freq, rate, amplitude, phase)) return 0;
    CpxBlockPtr block = result_block(static_cast<uint64_t>(count), nullptr, Fill::ByCaller);
    if (!block) return 0;
    const uint32_t n = static_cast<uint32_t>(count);
    tone.generate(block->cpx(), n);
    block->length = n;
    block->sampleRate = clampToInteger<uint64_t>(rate);
    block->timestamp = nowMs();
    push_iqdata(ctx, task, std::move(block), "tone");
    return 1;
}

// DSP.shift(iq, freqHz [, channel])
duk_ret_t dsp_shift(duk_context* ctx) {
    if (!js::moduleOf<DUKDspWrapper>(ctx)) return 0;
    const double freq = js::argNumber(ctx, 1);
    const int64_t channel = given(ctx, 2) ? js::argInt64(ctx, 2) : 0;
    Input in;
    if (!take_input(ctx, 0, channel, &in)) return 0;
    if (in.length == 0) {
        push_iqdata(ctx, in.task(), nullptr);
        return 1;
    }
    ShiftMixer mixer;
    if (!mixer.setFrequency(static_cast<float>(freq), in.rate())) return 0;
    CpxBlockPtr out = result_block(in.length, &in, Fill::ByCaller);
    if (!out) return 0;
    mixer.mix(in.samples, out->cpx(), in.length);
    out->length = in.length;
    push_iqdata(ctx, in.task(), std::move(out));
    return 1;
}

// DSP.square(iq [, channel]) and DSP.quadric(iq [, second [, channel]]).
duk_ret_t sample_power(duk_context* ctx, bool fourth) {
    const duk_idx_t top = duk_get_top(ctx);
    if (!js::moduleOf<DUKDspWrapper>(ctx)) return 0;
    int64_t channel = 0;
    if (!fourth && given(ctx, 1)) channel = js::argInt64(ctx, 1);
    if (fourth && top == 3) channel = js::argInt64(ctx, 2);
    Input in;
    if (!take_input(ctx, 0, channel, &in)) return 0;
    if (in.length == 0) {
        push_iqdata(ctx, in.task(), nullptr);
        return 1;
    }
    CpxBlockPtr out = result_block(in.length, &in, Fill::ByCaller);
    if (!out) return 0;
    if (fourth) {
        quadric_samples(in.samples, out->cpx(), in.length);
    } else {
        square_samples(in.samples, out->cpx(), in.length);
        out->timestamp = 0;
    }
    out->length = in.length;
    push_iqdata(ctx, in.task(), std::move(out));
    return 1;
}

duk_ret_t dsp_square(duk_context* ctx) { return sample_power(ctx, false); }
duk_ret_t dsp_quadric(duk_context* ctx) { return sample_power(ctx, true); }

// DSP.filter(iq, bandwidthHz [, decimation [, shiftHz [, channel]]])
duk_ret_t dsp_filter(duk_context* ctx) {
    const double bandwidth = js::argNumber(ctx, 1);
    int decimation = given(ctx, 2) ? clampToInteger<int>(js::argNumber(ctx, 2)) : 1;
    if (decimation <= 0) decimation = 1;
    const float shift = given(ctx, 3) ? static_cast<float>(js::argNumber(ctx, 3)) : 0.0f;
    const int64_t channel = given(ctx, 4) ? js::argInt64(ctx, 4) : 0;
    Input in;
    if (!take_input(ctx, 0, channel, &in)) return 0;
    DecimatingFilter filter;
    if (!filter.configure(bandwidth, in.rate(), decimation, shift)) return 0;
    // A block that cannot be had leaves the result without one.
    CpxBlockPtr out = result_block(DecimatingFilter::outputCapacity(in.length, decimation), &in);
    if (out) {
        out->sampleRate /= static_cast<uint64_t>(decimation);
        out->centerFrequency = clampToInteger<int64_t>(static_cast<float>(in.centre()) + shift);
        // A long block is filtered for many pushes: a kill ends the call.
        if (in.length > 0 && out->capacity > 0) {
            uint32_t made = filter.process(in.samples, in.length, out->cpx(), out->capacity, task_stop_test(in.task()));
            if (filter.stopped()) js::throwCancelled(ctx);
            // The block's end: what the filter still holds comes out too.
            made += filter.finish(out->cpx() + made, out->capacity - made);
            out->length = made;
        }
    }
    push_iqdata(ctx, in.task(), std::move(out));
    return 1;
}

// DSP.resample(iq, ratio [, channel])
duk_ret_t dsp_resample(duk_context* ctx) {
    const duk_idx_t top = duk_get_top(ctx);
    if (!IQData::fromStack(ctx, 0)) return 0;
    const float ratio = std::fabs(static_cast<float>(duk_require_number(ctx, 1)));
    if (!(static_cast<double>(ratio) >= 1e-6)) return 0;
    const int64_t channel = top == 3 ? js::argInt64(ctx, 2) : 0;
    Input in;
    if (!take_input(ctx, 0, channel, &in)) return 0;
    // A result the resampler cannot make, or too large a one, leaves the
    // result without a block.
    const uint64_t capacity = BlockResampler::outputCapacity(in.length, ratio);
    BlockResampler resampler;
    CpxBlockPtr out;
    if (capacity > 0 && capacity <= kMaxBlockSamples && resampler.configure(in.length, ratio))
        out = result_block(capacity, &in);
    if (out) {
        out->sampleRate = clampToInteger<uint64_t>(static_cast<float>(in.rate()) * ratio);
        // A long block is resampled chunk by chunk: a kill ends the call.
        if (in.length > 0)
            out->length =
                resampler.process(in.samples, in.length, out->cpx(), out->capacity, task_stop_test(in.task()));
        if (resampler.stopped()) js::throwCancelled(ctx);
    }
    push_iqdata(ctx, in.task(), std::move(out));
    return 1;
}

// DSP.decompose(iq, bands [, shiftHz [, channel]])
duk_ret_t dsp_decompose(duk_context* ctx) {
    const int bands = clampToInteger<int>(js::argNumber(ctx, 1));
    const bool shifting = given(ctx, 2);
    const float shift = shifting ? static_cast<float>(js::argNumber(ctx, 2)) : 0.0f;
    const int64_t channel = given(ctx, 3) ? js::argInt64(ctx, 3) : 0;
    Input in;
    if (!take_input(ctx, 0, channel, &in)) return 0;
    BandDecomposer decomposer;
    if (!decomposer.configure(bands, in.length, in.rate(), shifting, shift)) return 0;
    const uint32_t perBand = decomposer.samplesPerBand();
    std::vector<CpxBlockPtr> blocks;
    std::vector<TYPECPX*> outputs;
    blocks.reserve(static_cast<size_t>(bands));
    outputs.reserve(static_cast<size_t>(bands));
    for (int j = 0; j < bands; j++) {
        CpxBlockPtr b = result_block(perBand, &in, Fill::ByCaller);
        if (!b) return 0;
        b->sampleRate = clampToInteger<uint64_t>(decomposer.bandRate());
        b->centerFrequency = clampToInteger<int64_t>(static_cast<double>(in.centre()) + decomposer.bandOffsetHz(j));
        b->length = perBand;
        outputs.push_back(b->cpx());
        blocks.push_back(std::move(b));
    }
    JSTask* task = in.task();
    decomposer.process(in.samples, outputs.data(), task_stop_test(task));
    if (decomposer.stopped()) js::throwCancelled(ctx);
    const duk_idx_t array = duk_push_array(ctx);
    for (int j = 0; j < bands; j++) {
        push_iqdata(ctx, task, std::move(blocks[static_cast<size_t>(j)]));
        duk_put_prop_index(ctx, array, static_cast<duk_uarridx_t>(j));
    }
    return 1;
}

// DSP.fmdemod(iq [, channel])
duk_ret_t dsp_fmdemod(duk_context* ctx) {
    const int64_t channel = given(ctx, 1) ? js::argInt64(ctx, 1) : 0;
    Input in;
    if (!take_input(ctx, 0, channel, &in)) return 0;
    FloatBlockPtr out = float_result(in.length);
    if (!out) return 0;
    if (in.length > 0) FmDemodulator().process(in.samples, out->samples, in.length);
    push_floatdata(ctx, in.task(), std::move(out));
    return 1;
}

// DSP.rmsprofile(iq, window [, channel])
duk_ret_t dsp_rmsprofile(duk_context* ctx) {
    const int64_t window = js::argInt64(ctx, 1);
    const int64_t channel = given(ctx, 2) ? js::argInt64(ctx, 2) : 0;
    Input in;
    if (!take_input(ctx, 0, channel, &in)) return 0;
    RmsProfile profile;
    if (!profile.configure(window)) return 0;
    const uint32_t entries = profile.entryCount(in.length);
    FloatBlockPtr out = float_result(entries);
    if (!out) return 0;
    out->sampleRate = profile.profileRate(in.rate());
    if (in.length > 0) profile.process(in.samples, in.length, out->samples, entries);
    push_floatdata(ctx, in.task(), std::move(out));
    return 1;
}

// DSP.matchedfilter(signal, reference [, maxOffsetHz])
duk_ret_t dsp_matchedfilter(duk_context* ctx) {
    const bool withOffset = given(ctx, 2);
    const float maxOffset = withOffset ? static_cast<float>(js::argNumber(ctx, 2)) : 0.0f;
    IQData* signal = IQData::fromStack(ctx, 0);
    IQData* reference = IQData::fromStack(ctx, 1);
    if (!signal || !reference) return 0;
    const CpxBlock* signalBlock = signal->getBlock(true);
    const CpxBlock* referenceBlock = reference->getBlock(true);
    if (!signalBlock || !referenceBlock) return 0;
    int count = -1;
    std::vector<int64_t> positions;
    bool stopped = false;
    {
        MatchedFilter filter(referenceBlock);
        const int bins = withOffset ? filter.frequencyBins(maxOffset, static_cast<double>(signalBlock->sampleRate)) : 0;
        if (bins >= 0) count = filter.run(signalBlock, bins, kMatchedThresholdDb, task_stop_test(signal->task()));
        stopped = filter.stopped();
        MatchedFilterDetection d;
        while (static_cast<int>(positions.size()) < count && filter.popDetection(&d)) positions.push_back(d.position);
    }
    // A search over a long signal asks the stop test between its FFTs.
    if (stopped) js::throwCancelled(ctx);
    diag_out("Matched filter gve %d detection(s).\n", count);
    duk_push_object(ctx);
    js::putInt(ctx, "detection_count", count);
    const duk_idx_t array = duk_push_array(ctx);
    for (size_t i = 0; i < positions.size(); i++) {
        duk_push_number(ctx, static_cast<double>(positions[i]));
        duk_put_prop_index(ctx, array, static_cast<duk_uarridx_t>(i));
    }
    duk_put_prop_string(ctx, -2, "detections");
    return 1;
}

// DSP.offset(iq [, second [, channel]])
duk_ret_t dsp_offset(duk_context* ctx) {
    const int64_t channel = given(ctx, 2) ? js::argInt64(ctx, 2) : 0;
    IQData* iq = IQData::fromStack(ctx, 0);
    double offset = 0.0;
    if (iq && iq->getBlock(true)) {
        Input in;
        if (!take_input(ctx, 0, channel, &in)) return 0;
        OffsetEstimator estimator;
        if (estimator.configure(in.length) && in.length > 0) offset = estimator.estimate(in.samples, in.length, in.rate());
    }
    duk_push_number(ctx, offset);
    return 1;
}

const duk_function_list_entry kFunctions[] = {
    {"tone", js::minArgs<dsp_tone, 3>, DUK_VARARGS},
    {"shift", js::minArgs<dsp_shift, 2>, DUK_VARARGS},
    {"square", js::minArgs<dsp_square, 1>, DUK_VARARGS},
    {"quadric", js::minArgs<dsp_quadric, 1>, DUK_VARARGS},
    {"filter", js::minArgs<dsp_filter, 2>, DUK_VARARGS},
    {"resample", js::minArgs<dsp_resample, 2>, DUK_VARARGS},
    {"decompose", js::minArgs<dsp_decompose, 2>, DUK_VARARGS},
    {"fmdemod", js::minArgs<dsp_fmdemod, 1>, DUK_VARARGS},
    {"rmsprofile", js::minArgs<dsp_rmsprofile, 2>, DUK_VARARGS},
    {"matchedfilter", js::minArgs<dsp_matchedfilter, 2>, DUK_VARARGS},
    {"offset", js::minArgs<dsp_offset, 1>, DUK_VARARGS},
    {nullptr, nullptr, 0},
};

const js::ModuleDef kDef{"DSP", DUKDspWrapper::kRecordName, kFunctions};

}  // namespace

const js::ModuleDef& DUKDspWrapper::moduleDef() const { return kDef; }
