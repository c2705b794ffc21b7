/*
 * Implements the script object IQData, which owns one CpxBlock of complex samples. Samples may
 * arrive as 16-bit pairs and are converted to float on demand through getBlock(true) and
 * convertIDataFloat before any per-sample work. The native operations (length, copies, appends,
 * channel access, level, frequency shift, attribute text, queue hand-off) act directly on m_block.
 * The js_ methods listed in kMethods read their arguments from the duktape stack, call those
 * operations and push the results. Float buffers store channel after channel, each `length`
 * samples long, so operations that change the length keep only the first channel. Queue transfers
 * move ownership of the block: writeToQueue leaves the object empty, and readFromQueue replaces
 * the block.
 */
#include "js/objects/iqdata.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/clock.h"
#include "base/numbers.h"
#include "dsp/autocorrelation.h"
#include "dsp/oscillator.h"
#include "dsp/powerspectrum.h"
#include "js/jstask.h"
#include "js/objects/floatdata.h"
#include "js/scriptvalues.h"
#include "sampledata/sampleconvert.h"

namespace {

// Incremented once per constructed object to give its m_id, so ids differ until the 32-bit counter
// wraps.
std::atomic<uint32_t> g_iqdataCounter{0};
const char* const kClassName = "IQData";

using js::Absent;

// A new float block of one channel with room for n samples (zero-filled,
// n = 0: no buffer); null when n is refused or the allocation fails.
CpxBlock* new_float_channel_block(uint64_t n) {
    // The limit is checked before narrowing to uint32, so the cast below cannot truncate a large
    // request into a small block.
    if (n > kMaxBlockSamples) return nullptr;
    return new_cpx_block(static_cast<uint32_t>(n), 1);
}

}  // namespace

// DUK_VARARGS lets scripts call the constructor with any number of arguments; construct() handles
// the zero-argument case itself.
const js::ClassDef IQData::kClassDef{"IQData", "IQData_ref", "IQData_factory", DUK_VARARGS};

// The Absent template arguments choose what a method answers when `this` holds no IQData.
// DUK_VARARGS entries count their arguments with duk_get_top themselves. getTimestamp and
// readFromQueue are registered as raw static functions. The table ends with the null entry duktape
// expects.
const duk_function_list_entry IQData::kMethods[] = {
    {"dump", IQData::method<&IQData::js_dump>, 0},
    {"getLength", IQData::getter<&IQData::getLength>, 0},
    {"getChannelCount", IQData::getter<&IQData::getChannelCount>, 0},
    {"setLength", IQData::method<&IQData::js_setLength>, DUK_VARARGS},
    {"getSampleRate", IQData::getter<&IQData::getSampleRate>, 0},
    {"getCenterFrequency", IQData::method<&IQData::js_getCenterFrequency>, 0},
    {"setSampleRate", IQData::method<&IQData::js_setSampleRate>, DUK_VARARGS},
    {"setCenterFrequency", IQData::method<&IQData::js_setCenterFrequency>, DUK_VARARGS},
    {"getTimestamp", IQData::js_getTimestamp, 0},
    {"getDuration", IQData::method<&IQData::js_getDuration>, 0},
    {"getGPS", IQData::method<&IQData::js_getGPS>, 0},
    {"rms", IQData::method<&IQData::js_rms>, DUK_VARARGS},
    {"loadFromFile", IQData::method<&IQData::js_loadFromFile>, 1},
    {"saveToFile", IQData::method<&IQData::js_saveToFile>, DUK_VARARGS},
    {"appendToFile", IQData::method<&IQData::js_appendToFile>, DUK_VARARGS},
    {"httpPost", IQData::method<&IQData::js_httpPost>, DUK_VARARGS},
    {"getPowerSpectrum", IQData::method<&IQData::js_getPowerSpectrum>, DUK_VARARGS},
    {"getAC", IQData::method<&IQData::js_getAC, js::Absent::Undefined, 1>, DUK_VARARGS},
    {"getSamples", IQData::method<&IQData::js_getSamples>, 2},
    {"setSamples", IQData::method<&IQData::js_setSamples>, 2},
    {"part", IQData::method<&IQData::js_part>, DUK_VARARGS},
    {"append", IQData::method<&IQData::js_append>, 1},
    {"getReal", IQData::method<&IQData::js_getReal>, DUK_VARARGS},
    {"getImag", IQData::method<&IQData::js_getImag>, DUK_VARARGS},
    {"freqShift", IQData::method<&IQData::js_freqShift, Absent::Zero>, DUK_VARARGS},
    {"readFromQueue", IQData::js_readFromQueue, 1},
    {"getAttribute", IQData::method<&IQData::js_getAttribute, Absent::EmptyObject>, 0},
    {"setAttribute", IQData::method<&IQData::js_setAttribute, Absent::False>, 1},
    {nullptr, nullptr, 0}};

// Accepts null; the byte buffer is freed before the record that points to it.
void free_serialized_block(SerializedBlock* s) {
    if (!s) return;
    free(s->bytes);
    free(s);
}

// ---- native object ---------------------------------------------------------

IQData::IQData(duk_context* ctx, JSTask* task, const char* name)
    : ScriptClass(ctx, task), m_id(g_iqdataCounter++), m_name(name ? name : "no_name") {}

IQData::~IQData() {
    // The byte count is taken before the block is freed, because cpx_block_bytes reads the block.
    const uint64_t bytes = sizeof(IQData) + cpx_block_bytes(m_block);
    free_cpx_block(m_block);
    m_block = nullptr;
    nativeMemoryFreed(bytes);
}

IQData* IQData::construct(duk_context* ctx, js::ClassHolder<IQData>& holder) {
    // With no arguments the object is built directly, with no block; any other call goes through
    // ScriptClass's argument handling.
    if (duk_get_top(ctx) == 0) return new IQData(ctx, holder.task());
    return ScriptClass::construct(ctx, holder);
}

void IQData::setBlock(CpxBlock* block) {
    // Passing the block already held must not free it, or m_block would be left pointing at freed
    // memory.
    if (block == m_block) return;
    free_cpx_block(m_block);
    m_block = block;
}

void IQData::releaseBlock(bool freeIt) {
    // With freeIt false, the caller has already taken ownership of the block elsewhere.
    if (freeIt) free_cpx_block(m_block);
    m_block = nullptr;
}

CpxBlock* IQData::getBlock(bool asFloat) {
    // maxSamples 0 converts every sample. If the conversion fails, the 16-bit block is still
    // returned, so callers check floatdata themselves.
    if (m_block && asFloat && !m_block->floatdata) convertIDataFloat(0);
    return m_block;
}

uint32_t IQData::getLength() const { return m_block ? m_block->length : 0; }
uint64_t IQData::getSampleRate() const { return m_block ? m_block->sampleRate : 0; }
int64_t IQData::getCenterFrequency() const { return m_block ? m_block->centerFrequency : 0; }
int64_t IQData::getTimestamp() const { return m_block ? m_block->timestamp : 0; }
// Without a block the object counts as one channel, matching the layout every operation falls back
// to.
uint32_t IQData::getChannelCount() const { return m_block ? m_block->channels : 1; }

bool IQData::convertIDataFloat(uint32_t maxSamples) {
    CpxBlock* b = m_block;
    if (!b || b->floatdata) return true;
    const uint32_t L = b->length;
    // Example: a 16-bit block with length 1000 and 2 channels, with maxSamples 400, gives n = 400
    // and a buffer of 800 samples. Channel 1 is read from in + 2*1000, because each sample is two
    // int16 values, and written at out + 400. The result keeps the channel * length layout for the
    // new length.
    const uint32_t n = (maxSamples > 0 && maxSamples < L) ? maxSamples : L;
    // A channel count of 0 is read as one channel.
    const uint32_t channels = b->channels ? b->channels : 1;
    TYPECPX* out = nullptr;
    if (b->samples && n > 0) {
        uint64_t count = static_cast<uint64_t>(n) * channels;
        // Refuses a byte size that would overflow size_t before allocating.
        if (count > SIZE_MAX / sizeof(TYPECPX)) return false;
        out = static_cast<TYPECPX*>(alloc_sample_buffer(static_cast<size_t>(count) * sizeof(TYPECPX)));
        if (!out) return false;
        const int16_t* in = b->cs16();
        const float k = cs16_scale(b->fullScale);
        for (uint32_t c = 0; c < channels; c++)
            cs16_to_cpx(in + 2 * static_cast<size_t>(c) * L, out + static_cast<size_t>(c) * n, n, k, b->dcOffset);
    }
    // Even when there were no samples, or n is 0, the block ends up marked as float, with a null
    // buffer.
    free_sample_buffer(b->samples);
    b->samples = out;
    b->floatdata = 1;
    b->length = n;
    b->capacity = n;
    return true;
}

bool IQData::setLength(int64_t n) {
    // Negative or oversized lengths are refused before the cast to uint32.
    if (n < 0 || static_cast<uint64_t>(n) > kMaxBlockSamples) return false;
    const uint32_t len = static_cast<uint32_t>(n);
    if (!m_block) {
        // Without a block, a fresh one-channel block is made, stamped with the current time.
        CpxBlock* b = new_float_channel_block(len);
        if (!b) return false;
        b->length = len;
        b->timestamp = nowMs();
        m_block = b;
        return true;
    }
    CpxBlock* b = m_block;
    // The conversion is limited to len, so samples that would be dropped are never converted.
    if (!b->floatdata && !convertIDataFloat(len)) return false;
    // Shrinking keeps the existing buffer and its capacity; only the length changes.
    if (len < b->length) {
        // Only the first channel is kept: the others would no longer start
        // at their channel * length.
        b->length = len;
        b->channels = 1;
        return true;
    }
    // Equal or larger lengths always reallocate. Only the first b->length samples (the first
    // channel) are copied, and samples past them are not written here.
    TYPECPX* buf = nullptr;
    if (len > 0) {
        buf = static_cast<TYPECPX*>(alloc_sample_buffer(static_cast<size_t>(len) * sizeof(TYPECPX)));
        if (!buf) return false;
        if (b->samples && b->length > 0) memcpy(buf, b->samples, static_cast<size_t>(b->length) * sizeof(TYPECPX));
    }
    free_sample_buffer(b->samples);
    b->samples = buf;
    b->capacity = len;
    b->length = len;
    b->channels = 1;
    return true;
}

void IQData::setFromIQData(const CpxBlock* src, uint32_t offset, uint32_t count, uint32_t srcChannel,
                           uint32_t dstChannel) {
    // An offset past the end of the source leaves the object's block unchanged.
    if (!src || src->length < offset) return;
    const uint32_t srcChannels = src->channels ? src->channels : 1;
    if (srcChannel >= srcChannels) return;
    // Room for what is copied only: a count beyond the end of the source
    // allocates nothing more.
    const uint32_t avail = src->length - offset;
    // Example: source length 1000, offset 900, count 500 gives avail 100, so n = 100. With
    // dstChannel 2, total is 300 and the block has 3 channels. Only channel 2 is written, at 2 *
    // 100.
    const uint32_t n = count < avail ? count : avail;
    const uint64_t total = static_cast<uint64_t>(n) * (static_cast<uint64_t>(dstChannel) + 1);
    // The dstChannel guard keeps dstChannel + 1 from wrapping to 0 channels.
    if (total > kMaxBlockSamples || dstChannel >= UINT32_MAX) return;
    // calloc starts every header field at zero before the ones set below.
    CpxBlock* b = static_cast<CpxBlock*>(calloc(1, sizeof(CpxBlock)));
    if (!b) return;
    b->channels = dstChannel + 1;
    b->capacity = n;
    b->floatdata = 1;
    b->fullScale = 1.0f;
    if (total > 0) {
        b->samples = alloc_sample_buffer(static_cast<size_t>(total) * sizeof(TYPECPX));
        if (!b->samples) {
            free(b);
            return;
        }
    }
    if (n > 0 && src->samples) {
        // The source index is counted in samples. For a 16-bit source it is doubled, because each
        // sample takes two int16 values.
        const size_t from = static_cast<size_t>(srcChannel) * src->length + offset;
        TYPECPX* dst = b->cpx() + static_cast<size_t>(dstChannel) * n;
        if (src->floatdata) {
            memcpy(dst, src->cpx() + from, static_cast<size_t>(n) * sizeof(TYPECPX));
        } else {
            // A 16-bit source is converted while copying; it stays as it is.
            cs16_to_cpx(src->cs16() + 2 * from, dst, n, cs16_scale(src->fullScale), src->dcOffset);
        }
    }
    // A source without a sample buffer yields a block of length 0.
    b->length = src->samples ? n : 0;
    b->copyHeaderFrom(*src);
    // The attribute text is duplicated so both blocks own their own copy. If that fails, the whole
    // new block is freed and the object keeps its old one.
    if (src->attribute) {
        b->attribute = strdup(src->attribute);
        if (!b->attribute) {
            free_cpx_block(b);
            return;
        }
    }
    // The old block is freed only after the copy is complete, so src may even be this object's own
    // block.
    setBlock(b);
}

bool IQData::append(const CpxBlock* other) {
    if (!other) return false;
    const uint32_t n = other->length;
    // Appending nothing counts as success and changes nothing.
    if (n == 0) return true;
    if (!m_block) {
        // Without a block, this object becomes a copy of channel 0 of `other`.
        setFromIQData(other, 0, n, 0, 0);
        return m_block != nullptr;
    }
    // The held block must be converted to float first, because the joined buffer is float.
    if (!getBlock(true) || !m_block->floatdata) return false;
    CpxBlock* b = m_block;
    // The new size adds to the capacity, not the length. Example: capacity 1000, length 600 and n
    // 200 allocate 1200 samples, and the length becomes 800.
    const uint64_t capacity = static_cast<uint64_t>(b->capacity) + n;
    if (capacity > kMaxBlockSamples || !other->samples) return false;
    TYPECPX* buf = static_cast<TYPECPX*>(alloc_sample_buffer(static_cast<size_t>(capacity) * sizeof(TYPECPX)));
    if (!buf) return false;
    if (b->samples && b->length > 0) memcpy(buf, b->samples, static_cast<size_t>(b->length) * sizeof(TYPECPX));
    TYPECPX* tail = buf + b->length;
    if (other->floatdata) {
        memcpy(tail, other->samples, static_cast<size_t>(n) * sizeof(TYPECPX));
    } else {
        // A 16-bit `other` is read from its start, so only its first channel is joined.
        cs16_to_cpx(static_cast<const int16_t*>(other->samples), tail, n, cs16_scale(other->fullScale),
                    other->dcOffset);
    }
    free_sample_buffer(b->samples);
    b->samples = buf;
    b->capacity = static_cast<uint32_t>(capacity);
    b->length += n;
    b->channels = 1;  // the joined block holds the first channel only
    return true;
}

TYPECPX* IQData::channelStart(int channel) {
    CpxBlock* b = getBlock(true);
    if (!b || !b->samples || !b->floatdata) return nullptr;
    // Channel 0, negative channels and 1 all mean the first channel.
    if (channel <= 1) return b->cpx();
    if (static_cast<uint32_t>(channel) > b->channels) return nullptr;
    // Example: length 500 and channels 3; channel 3 starts at sample 1000.
    return b->cpx() + static_cast<size_t>(channel - 1) * b->length;
}

TYPECPX IQData::getSample(uint32_t index, int channel) {
    TYPECPX* p = channelStart(channel);
    // A non-null start implies m_block is set. A bad channel or an index at or past length gives
    // the zero sample.
    if (!p || index >= m_block->length) return TYPECPX{0.0f, 0.0f};
    return p[index];
}

void IQData::setSample(uint32_t index, int channel, TYPECPX value) {
    TYPECPX* p = channelStart(channel);
    // Writes outside the block are dropped silently.
    if (!p || index >= m_block->length) return;
    p[index] = value;
}

// Copies `length` values of one component into a new FloatBlock that the caller owns. The id,
// timestamp and rate are carried over, with the rate as a double.
static FloatBlock* component_block(const TYPECPX* p, const CpxBlock* b, bool imag) {
    FloatBlock* f = new_float_block(b->length);
    if (!f) return nullptr;
    f->id = b->id;
    f->timestamp = b->timestamp;
    f->sampleRate = static_cast<double>(b->sampleRate);
    f->length = b->length;
    for (uint32_t i = 0; i < b->length; i++) f->samples[i] = imag ? p[i].im : p[i].re;
    return f;
}

FloatBlock* IQData::getRealBlock(int channel) {
    TYPECPX* p = channelStart(channel);
    return p ? component_block(p, m_block, false) : nullptr;
}

FloatBlock* IQData::getImagBlock(int channel) {
    TYPECPX* p = channelStart(channel);
    return p ? component_block(p, m_block, true) : nullptr;
}

bool IQData::copySamplesOut(uint32_t offset, uint32_t count, TYPECPX* out) {
    TYPECPX* p = channelStart(1);
    // The range is summed in 64 bits so offset + count cannot wrap. A zero count is refused.
    if (!p || count == 0 || static_cast<uint64_t>(offset) + count > m_block->length) return false;
    memcpy(out, p + offset, static_cast<size_t>(count) * sizeof(TYPECPX));
    return true;
}

bool IQData::copySamplesIn(uint32_t offset, uint32_t count, const TYPECPX* in) {
    TYPECPX* p = channelStart(1);
    // Same checks as copySamplesOut; the block's first channel is overwritten in place.
    if (!p || count == 0 || static_cast<uint64_t>(offset) + count > m_block->length) return false;
    memcpy(p + offset, in, static_cast<size_t>(count) * sizeof(TYPECPX));
    return true;
}

double IQData::rms(int channel) {
    CpxBlock* b = getBlock(true);
    if (!b || !b->samples || !b->floatdata || b->length == 0) return 0.0;
    // The channel is zero-based here, unlike channelStart.
    if (channel < 0 || static_cast<uint32_t>(channel) >= b->channels) return 0.0;
    const TYPECPX* p = b->cpx() + static_cast<size_t>(channel) * b->length;
    double sum = 0.0;
    for (uint32_t i = 0; i < b->length; i++) {
        // Each sample's power is computed in float and summed in double.
        float e = p[i].re * p[i].re + p[i].im * p[i].im;
        sum += e;
    }
    double P = sum / b->length;
    // Example: every sample is (0.5, 0), so P = 0.25 and sqrt(P) = 0.5. Then 2*sqrt(2)*0.5 ≈
    // 1.414, which gives about 3.01 dB. All-zero samples give log10(0), which is minus infinity.
    return 20.0 * log10(2.0 * sqrt(2.0) * sqrt(P));
}

bool IQData::freqShift(int channel, double hz) {
    if (!m_block || m_block->sampleRate == 0 || m_block->length == 0) return false;
    // The new centre must be a frequency the block can hold: a shift that is
    // not finite or would leave the int64 range changes nothing.
    int64_t shift = 0;
    int64_t center = 0;
    // The centre is checked before any sample is touched, so a refusal changes nothing.
    if (!truncateToInteger(hz, &shift) || __builtin_add_overflow(m_block->centerFrequency, shift, &center))
        return false;
    // channelStart also converts a 16-bit block to float.
    TYPECPX* x = channelStart(channel);
    if (!x) return false;
    const uint32_t n = m_block->length;
    // This is the phase step per sample. Example: rate 48000 and hz 12000 give pi/2, a quarter
    // turn per sample. The mixing uses the full hz, while the centre moves by the truncated shift.
    const float phi = static_cast<float>(hz * 2.0 * M_PI / static_cast<double>(m_block->sampleRate));
    Oscillator osc(Oscillator::Gain::SingleSumDoubleDifference);
    osc.setIncrement({cosf(phi), sinf(phi)});
    osc.mix(x, n);
    // The centre is written last, only after the samples were mixed.
    m_block->centerFrequency = center;
    return true;
}

bool IQData::setAttribute(const char* text) {
    if (!text) return false;
    // The copy is made first, so a failed strdup leaves the block and old attribute untouched.
    char* copy = strdup(text);
    if (!copy) return false;
    if (!m_block) {
        // An object without a block gets an empty one-channel block to carry the attribute.
        m_block = new_cpx_block(0, 1);
        if (!m_block) {
            free(copy);
            return false;
        }
    }
    free(m_block->attribute);
    m_block->attribute = copy;
    return true;
}

const char* IQData::getAttribute() const { return m_block ? m_block->attribute : nullptr; }

void IQData::waitQueue(CpxSampleQueue* queue, bool full, const StopPredicate& giveUp) {
    auto waiting = [&] { return full ? queue->isFull() : queue->isEmpty(); };
    // The task state changes only when a wait will actually happen.
    if (!waiting()) return;
    JSTask* t = task();
    if (t) {
        t->setState(TASK_BLOCKED);
        collectHeapIfDue();
    }
    // Polls every millisecond. A stop request throws out of the loop, and giveUp ends the wait
    // without throwing.
    while (waiting() && !(giveUp && giveUp())) {
        if (t && t->stopRequested()) js::throwCancelled(t->getHeap());
        sleepMs(1);
    }
    if (t) t->setState(TASK_RUNNING);
}

bool IQData::writeToQueue(CpxSampleQueue* queue, const StopPredicate& abandoned) {
    if (!queue || !m_block) return false;
    // A queue that nobody empties any more keeps nothing: the block stays here.
    if (abandoned && abandoned()) return false;
    waitQueue(queue, true, abandoned);
    // Another producer may have filled the queue meanwhile: wait in short
    // steps so that a kill still ends the wait.
    JSTask* t = task();
    // Each failed timed push checks for a kill and for abandonment, so the loop cannot hang on a
    // queue nobody drains.
    while (!queue->pushFor(m_block, 10)) {
        if (t && t->stopRequested()) js::throwCancelled(t->getHeap());
        if (abandoned && abandoned()) return false;
    }
    // The queue now owns the block; clearing m_block keeps the destructor and setBlock from
    // freeing it.
    m_block = nullptr;
    return true;
}

bool IQData::readFromQueue(CpxSampleQueue* queue) {
    if (!queue) return false;
    // No give-up predicate here: the wait ends only when a block arrives or the task is killed.
    waitQueue(queue, false);
    JSTask* t = task();
    CpxBlock* b = nullptr;
    while (!(b = queue->popFor(10))) {
        if (t && t->stopRequested()) js::throwCancelled(t->getHeap());
    }
    // setBlock frees the previously held block.
    setBlock(b);
    return true;
}

// ---- script methods -----------------------------------------------------

duk_ret_t IQData::js_dump(duk_context* ctx) {
    JSTask* t = js::taskOf(ctx);
    if (!t) return 0;
    char line[1024];
    const CpxBlock* b = m_block;
    const uint64_t rate = b ? b->sampleRate : 0;
    const uint32_t length = b ? b->length : 0;
    t->outputText("IQData object dump:");
    snprintf(line, sizeof(line), " name       : %s", m_name.c_str());
    t->outputText(line);
    // Example: 2400000 prints "2.400 MHz", while exactly 1000000 still prints in Hz.
    if (rate <= 1000000) {
        snprintf(line, sizeof(line), " sample rate: %ld Hz", static_cast<long>(rate));
    } else if (rate < 1000000000) {
        snprintf(line, sizeof(line), " sample rate: %.3f MHz", static_cast<double>(rate) * 1e-6);
    } else {
        snprintf(line, sizeof(line), " sample rate: %.3f GHz", static_cast<double>(rate) * 1e-9);
    }
    t->outputText(line);
    snprintf(line, sizeof(line), " length     : %d samples", static_cast<int>(length));
    t->outputText(line);
    snprintf(line, sizeof(line), " Center Frq : %.3f MHz", b ? static_cast<double>(b->centerFrequency) / 1e6 : 0.0);
    t->outputText(line);
    snprintf(line, sizeof(line), " Channels   : %d", static_cast<int>(b ? b->channels : 1));
    t->outputText(line);
    // Example: 48000 samples at 96000 Hz print "0.500 secs. [500.0 msecs]". A zero rate prints no
    // division.
    if (rate != 0) {
        snprintf(line, sizeof(line), " duration   : %.3f secs. [%.1f msecs]",
                 static_cast<double>(length) / static_cast<double>(rate),
                 static_cast<double>(length) * 1000.0 / static_cast<double>(rate));
    } else {
        snprintf(line, sizeof(line), " duration   : 0 secs.");
    }
    t->outputText(line);
    if (b && b->gpsFix) {
        t->outputText(" GPS status : FIX");
        snprintf(line, sizeof(line), " Latitude   : %.7f degs N", b->latitude);
        t->outputText(line);
        snprintf(line, sizeof(line), " Longitude  : %.7f degs E", b->longitude);
        t->outputText(line);
        snprintf(line, sizeof(line), " Altitude   : %.1f meters", b->altitude);
        t->outputText(line);
    } else {
        t->outputText(" GPS status : NO fix");
    }
    if (b && b->attribute) {
        // The attribute text goes on its own output line after the label.
        t->outputText(" Attribute  : ");
        t->outputText(b->attribute);
    } else {
        t->outputText(" Attribute  : not set");
    }
    return 0;
}

duk_ret_t IQData::js_setLength(duk_context* ctx) {
    if (duk_get_top(ctx) != 1) js::throwString(ctx, "Runtime Error %s::setLength() needs parameters.", kClassName);
    setLength(js::argInt64(ctx, 0));
    // Answers the resulting length, so a refused size reports the unchanged length.
    duk_push_number(ctx, getLength());
    return 1;
}

duk_ret_t IQData::js_getCenterFrequency(duk_context* ctx) {
    // Stored in Hz, answered in MHz.
    duk_push_number(ctx, static_cast<double>(getCenterFrequency()) / 1000000.0);
    return 1;
}

duk_ret_t IQData::js_setSampleRate(duk_context* ctx) {
    if (duk_get_top(ctx) != 1)
        js::throwString(ctx, "Runtime Error %s::setSampleRate() needs parameters.", kClassName);
    // The sign is dropped; a non-finite value or a missing block leaves the rate unchanged.
    double hz = fabs(duk_to_number(ctx, 0));
    uint64_t rate = 0;
    if (m_block && std::isfinite(hz)) {
        truncateToInteger(hz, &rate);  // saturates above the uint64 range
        m_block->sampleRate = rate;
    }
    return 0;
}

duk_ret_t IQData::js_setCenterFrequency(duk_context* ctx) {
    if (duk_get_top(ctx) != 1)
        js::throwString(ctx, "Runtime Error %s::setCenterFrequency() needs parameters.", kClassName);
    double mhz = duk_to_number(ctx, 0);
    if (m_block) {
        // Negative values clamp to 0. Example: 433.92 MHz stores 433920000 Hz.
        double hz = (mhz > 0.0 ? mhz : 0.0) * 1000000.0;  // NaN gives 0
        m_block->centerFrequency = clampToInteger<int64_t>(hz);
    }
    return 0;
}

duk_ret_t IQData::js_getTimestamp(duk_context* ctx) {
    // Static so it can run without an object; in that case it answers the current time.
    IQData* me = self(ctx);
    duk_push_number(ctx, static_cast<double>(me ? me->getTimestamp() : nowMs()));
    return 1;
}

duk_ret_t IQData::js_getDuration(duk_context* ctx) {
    double d = 0.0;
    if (m_block && m_block->sampleRate != 0) {
        // The duration goes through float, is kept as a whole number of milliseconds, then is
        // divided back into seconds.
        float q = static_cast<float>(static_cast<double>(m_block->length) /
                                     static_cast<double>(m_block->sampleRate));
        float ms = q * 1000.0f;
        d = static_cast<double>(clampToInteger<int64_t>(ms)) / 1000.0;
    }
    duk_push_number(ctx, d);
    return 1;
}

duk_ret_t IQData::js_getGPS(duk_context* ctx) {
    const CpxBlock* b = m_block;
    duk_push_object(ctx);
    // Without a block, the answer is no fix and zero coordinates.
    js::putBool(ctx, "gps_fix", b && b->gpsFix);
    js::putNumber(ctx, "latitude_N", b ? b->latitude : 0.0);
    js::putNumber(ctx, "longitude_E", b ? b->longitude : 0.0);
    js::putNumber(ctx, "altitude", b ? b->altitude : 0.0);
    return 1;
}

duk_ret_t IQData::js_rms(duk_context* ctx) {
    // The default channel is 0, the zero-based first channel; getReal and getImag default to 1,
    // the one-based first channel.
    int channel = duk_get_top(ctx) == 1 ? duk_to_int(ctx, 0) : 0;
    duk_push_number(ctx, rms(channel));
    return 1;
}

// getSamples / setSamples: whole complex samples of the first channel
// between the block and a buffer.
duk_ret_t IQData::copySamples(duk_context* ctx, bool out) {
    uint64_t count = 0;
    CpxBlock* b = getBlock(true);
    int offset = duk_get_int(ctx, 0);
    duk_size_t bytes = 0;
    void* data = duk_is_buffer_data(ctx, 1) ? duk_get_buffer_data(ctx, 1, &bytes) : nullptr;
    // Only whole samples count; extra bytes at the end of the buffer are neither read nor written.
    const uint64_t n = bytes / sizeof(TYPECPX);
    // The whole buffer must fit from offset. Any refusal answers 0, not an error.
    if (b && b->length > 0 && offset >= 0 && data && n >= 1 && static_cast<uint64_t>(offset) + n <= b->length) {
        bool ok = out ? copySamplesOut(static_cast<uint32_t>(offset), static_cast<uint32_t>(n),
                                            static_cast<TYPECPX*>(data))
                      : copySamplesIn(static_cast<uint32_t>(offset), static_cast<uint32_t>(n),
                                           static_cast<const TYPECPX*>(data));
        if (ok) count = n;
    }
    duk_push_number(ctx, static_cast<double>(count));
    return 1;
}

duk_ret_t IQData::js_getSamples(duk_context* ctx) { return copySamples(ctx, true); }
duk_ret_t IQData::js_setSamples(duk_context* ctx) { return copySamples(ctx, false); }

duk_ret_t IQData::js_part(duk_context* ctx) {
    duk_idx_t top = duk_get_top(ctx);
    if (top < 2) js::throwString(ctx, "Runtime Error %s::part() needs parameters.", kClassName);
    // Sizes count by their magnitude: NaN gives 0, beyond the range UINT32_MAX.
    uint32_t offset = clampToInteger<uint32_t>(fabs(js::argNumber(ctx, 0)));
    uint32_t count = clampToInteger<uint32_t>(fabs(js::argNumber(ctx, 1)));
    int channel = top == 3 ? duk_to_int(ctx, 2) : 0;
    JSTask* t = js::taskOf(ctx);
    // The result is pushed before any check, so invalid arguments still answer an empty IQData.
    IQData* result = push(ctx, t);
    CpxBlock* b = getBlock(true);
    if (b && offset <= b->length && channel >= 0 && static_cast<uint32_t>(channel) < b->channels) {
        // A count of 0 means "to the end". Example: length 1000, offset 200 gives count 1000,
        // which setFromIQData clips to 800.
        if (count == 0) count = b->length;
        result->setFromIQData(b, offset, count, static_cast<uint32_t>(channel), 0);
    }
    return 1;
}

duk_ret_t IQData::js_append(duk_context* ctx) {
    IQData* other = fromStack(ctx, 0);
    // A non-IQData argument answers false; an empty one answers true.
    if (!other) {
        duk_push_false(ctx);
        return 1;
    }
    CpxBlock* ob = other->getBlock(true);
    bool ok = true;
    if (ob && ob->length > 0) ok = append(ob);
    duk_push_boolean(ctx, ok);
    return 1;
}

duk_ret_t IQData::component(duk_context* ctx, bool imag) {
    int channel = duk_get_top(ctx) == 1 ? duk_to_int(ctx, 0) : 1;
    FloatBlock* f = imag ? getImagBlock(channel) : getRealBlock(channel);
    // A FloatData is always pushed, with a null block when the channel was not accepted.
    FloatData* fd = FloatData::push(ctx, js::taskOf(ctx));
    fd->setBlock(f);
    return 1;
}

duk_ret_t IQData::js_getReal(duk_context* ctx) { return component(ctx, false); }
duk_ret_t IQData::js_getImag(duk_context* ctx) { return component(ctx, true); }

duk_ret_t IQData::js_freqShift(duk_context* ctx) {
    double hz = duk_require_number(ctx, 0);
    // Always shifts the first channel. The answer is the requested hz narrowed to float, whether
    // or not the shift succeeded.
    freqShift(1, hz);
    duk_push_number(ctx, static_cast<double>(static_cast<float>(hz)));
    return 1;
}

duk_ret_t IQData::js_getAttribute(duk_context* ctx) {
    const char* text = getAttribute();
    if (!text) {
        duk_push_object(ctx);
        return 1;
    }
    duk_push_string(ctx, text);
    // The stored text is JSON, decoded back into a script value; without an attribute the answer
    // is an empty object.
    duk_json_decode(ctx, -1);
    return 1;
}

duk_ret_t IQData::js_setAttribute(duk_context* ctx) {
    // duk_json_encode replaces the value at its index, so a duplicate is encoded and the argument
    // stays intact.
    duk_dup(ctx, 0);
    const char* json = duk_json_encode(ctx, -1);
    // Values without a JSON text (undefined, functions) store nothing.
    bool ok = json && duk_is_string(ctx, -1) && setAttribute(json);
    duk_push_boolean(ctx, ok);
    return 1;
}
