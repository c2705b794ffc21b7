/*
 * FloatData wraps one FloatBlock of real samples for scripts: kMethods binds each script name to a
 * native accessor or a js_ method, and every accessor treats a missing block or sample buffer as
 * length 0 and value 0. The object owns its block; setBlock frees the block it replaces, setLength
 * may move the samples to a new buffer, and the destructor frees the block and reports the
 * object's and block's bytes as freed. Each construction takes its id from a counter that every
 * instance shares.
 */
#include "js/objects/floatdata.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diag.h"
#include "base/numbers.h"
#include "js/jstask.h"
#include "js/scriptvalues.h"

namespace {

// The atomic increment gives each construction its own value, even across task threads, until the
// 32-bit count wraps.
std::atomic<uint32_t> g_floatdataCounter{0};

// A double truncated towards zero for scripts (NaN gives 0).
double trunc_number(double v) { return v == v ? std::trunc(v) : 0.0; }

}  // namespace

const js::ClassDef FloatData::kClassDef{"FloatData", "FloatData_ref", "FloatData_factory", 1};

const duk_function_list_entry FloatData::kMethods[] = {
    {"getLength", FloatData::getter<&FloatData::getLength>, 0},
    {"setLength", FloatData::method<&FloatData::js_setLength>, 1},
    {"getSampleRate", FloatData::method<&FloatData::js_getSampleRate>, 0},
    {"mean", FloatData::getter<&FloatData::mean>, 0},
    {"std", FloatData::getter<&FloatData::stddev>, 0},
    {"setSampleRate", FloatData::method<&FloatData::js_setSampleRate>, 1},
    {"getDuration", FloatData::method<&FloatData::js_getDuration>, 0},
    {"getSamples", FloatData::method<&FloatData::js_getSamples>, 2},
    {"setSamples", FloatData::method<&FloatData::js_setSamples>, 2},
    {"saveToFile", FloatData::method<&FloatData::js_saveToFile>, DUK_VARARGS},
    {nullptr, nullptr, 0}};

FloatData::FloatData(duk_context* ctx, JSTask* task, const char* name)
    : ScriptClass(ctx, task), m_id(g_floatdataCounter++), m_name(name ? name : "no_name") {}

FloatData::~FloatData() {
    // The size is taken before the free, because it covers the object plus the block that the next
    // line releases.
    const uint64_t bytes = sizeof(FloatData) + float_block_bytes(m_block);
    free_float_block(m_block);
    m_block = nullptr;
    nativeMemoryFreed(bytes);
}

void FloatData::setBlock(FloatBlock* block) {
    // Passing the block already held must not free it, or the object would keep a pointer to freed
    // memory.
    if (block == m_block) return;
    free_float_block(m_block);
    m_block = block;
}

uint32_t FloatData::getLength() const { return m_block ? m_block->length : 0; }
float FloatData::getSampleRate() const { return m_block ? static_cast<float>(m_block->sampleRate) : 0.0f; }
void FloatData::setSampleRate(float hz) {
    if (m_block) m_block->sampleRate = hz;
}
int64_t FloatData::getTimestamp() const { return m_block ? m_block->timestamp : 0; }

float FloatData::getSample(uint32_t index) const {
    if (!m_block || !m_block->samples || index >= m_block->length) return 0.0f;
    return m_block->samples[index];
}

void FloatData::setSample(uint32_t index, float value) {
    if (!m_block || !m_block->samples || index >= m_block->length) return;
    m_block->samples[index] = value;
}

bool FloatData::setLength(int64_t n) {
    // Negative lengths and lengths above kMaxBlockSamples are refused before the cast to 32 bits.
    if (n < 0 || static_cast<uint64_t>(n) > kMaxBlockSamples) return false;
    const uint32_t len = static_cast<uint32_t>(n);
    if (!m_block) {
        FloatBlock* b = new_float_block(len);
        if (!b) return false;
        b->length = len;
        m_block = b;
        return true;
    }
    // Shrinking only lowers length: buffer and capacity stay, and the values past the new length
    // remain in memory.
    if (len < m_block->length) {
        m_block->length = len;
        return true;
    }
    // Growing, or setting the same length, copies the old values into a new buffer of exactly len
    // floats. For example, length 4 to 6 copies 4 values into a 6-float buffer, and len 0 leaves
    // samples null.
    float* buf = nullptr;
    if (len > 0) {
        buf = static_cast<float*>(alloc_sample_buffer(static_cast<size_t>(len) * sizeof(float)));
        // On allocation failure the old buffer and length are kept and false is returned.
        if (!buf) return false;
        if (m_block->samples && m_block->length > 0)
            memcpy(buf, m_block->samples, static_cast<size_t>(m_block->length) * sizeof(float));
    }
    free_sample_buffer(m_block->samples);
    m_block->samples = buf;
    m_block->length = len;
    m_block->capacity = len;
    return true;
}

double FloatData::mean() const {
    if (!m_block || !m_block->samples || m_block->length == 0) return 0.0;
    double sum = 0.0;
    for (uint32_t i = 0; i < m_block->length; i++) sum += m_block->samples[i];
    return sum / m_block->length;
}

double FloatData::stddev() const {
    if (!m_block || !m_block->samples || m_block->length == 0) return 0.0;
    const double m = mean();
    double sum = 0.0;
    for (uint32_t i = 0; i < m_block->length; i++) {
        const double d = m_block->samples[i] - m;
        sum += d * d;
    }
    // The divisor is length minus one, the sample form: samples 1 and 3 give mean 2, squared
    // deviations summing to 2, and sqrt(2/1) ≈ 1.414.
    return sqrt(sum / (static_cast<double>(m_block->length) - 1.0));
}

void FloatData::printName() const {
    if (m_name.empty()) return;
    diag_out("my name is : %s\n", m_name.c_str());
}

// ---- script methods -----------------------------------------------------

duk_ret_t FloatData::js_setLength(duk_context* ctx) {
    // NaN gives 0; lengths beyond the range saturate and are refused.
    setLength(js::argInt64(ctx, 0));
    // The length read back is the one held after the call, so a refused size answers the old
    // length.
    duk_push_number(ctx, getLength());
    return 1;
}

duk_ret_t FloatData::js_getSampleRate(duk_context* ctx) {
    // The rate is truncated towards zero before it reaches the script, so 44100.7 Hz answers
    // 44100.
    duk_push_number(ctx, trunc_number(getSampleRate()));
    return 1;
}

duk_ret_t FloatData::js_setSampleRate(duk_context* ctx) {
    // The value is narrowed to float and dropped when there is no block.
    setSampleRate(static_cast<float>(duk_to_number(ctx, 0)));
    return 0;
}

duk_ret_t FloatData::js_getDuration(duk_context* ctx) {
    const float r = getSampleRate();
    double d = 0.0;
    // A zero, negative or NaN rate answers 0. Otherwise the seconds are cut to whole milliseconds:
    // 1000 samples at 3000 Hz give 0.3333, then 333.3, truncated to 333, then 0.333.
    if (r > 0.0f) {
        const float q = static_cast<float>(static_cast<double>(getLength()) / r);
        d = trunc_number(q * 1000.0f) / 1000.0;
    }
    duk_push_number(ctx, d);
    return 1;
}

// getSamples / setSamples: 32-bit floats between the block and a buffer.
duk_ret_t FloatData::copyValues(duk_context* ctx, bool out) {
    FloatBlock* b = m_block;
    uint64_t count = 0;
    // The offset counts floats, not bytes.
    const int offset = duk_get_int(ctx, 0);
    duk_size_t bytes = 0;
    void* data = duk_is_buffer_data(ctx, 1) ? duk_get_buffer_data(ctx, 1, &bytes) : nullptr;
    // Only whole floats count, so trailing bytes that don't fill a float are ignored.
    const uint64_t n = bytes / sizeof(float);
    // Values are copied only when the whole range fits; otherwise nothing moves and 0 is answered.
    // With length 10, offset 8 and a 12-byte buffer, n is 3 and 8+3 exceeds 10, so the call is
    // refused.
    if (b && b->samples && b->length > 0 && offset >= 0 && data && n >= 1 &&
        static_cast<uint64_t>(offset) + n <= b->length) {
        if (out) {
            memcpy(data, b->samples + offset, static_cast<size_t>(n) * sizeof(float));
        } else {
            memcpy(b->samples + offset, data, static_cast<size_t>(n) * sizeof(float));
        }
        count = n;
    }
    duk_push_number(ctx, static_cast<double>(count));
    return 1;
}

duk_ret_t FloatData::js_getSamples(duk_context* ctx) { return copyValues(ctx, true); }
duk_ret_t FloatData::js_setSamples(duk_context* ctx) { return copyValues(ctx, false); }
