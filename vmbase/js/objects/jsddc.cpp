#include "js/objects/jsddc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/diag.h"
#include "base/numbers.h"
#include "js/jstask.h"
#include "js/objects/ampmodem.h"
#include "js/objects/iqdata.h"
#include "js/objects/jnbfm.h"
#include "js/scriptvalues.h"
#include "js/taskstate.h"
#include "sampledata/iqqueue.h"
#include "sampledata/sampleconvert.h"

namespace {

const char* const kClass = "DDC";
const js::ClassDef kDef{"DDC", "DDC_ref", "DDC_factory", DUK_VARARGS};

const duk_function_list_entry kMethods[] = {
    {"setOutBandwidth", JSDDC::js_setOutBandwidth, 1},
    {"setCenter", JSDDC::js_setCenter, 1},
    {"write", JSDDC::js_write, 1},
    {"read", JSDDC::js_read, 0},
    {"setSquelchLevel", JSDDC::js_setSquelchLevel, 2},
    {"setDemodulator", JSDDC::js_setDemodulator, 1},
    {"setAGC", JSDDC::js_setAGC, 1},
    {nullptr, nullptr, 0},
};

TYPECPX* alloc_cpx(size_t n) { return static_cast<TYPECPX*>(alloc_sample_buffer(n * sizeof(TYPECPX))); }

}  // namespace

JSDDC::JSDDC(duk_context* ctx, JSTask* task, const char* name)
    : ScriptClass(ctx, task), m_name(name ? name : "DDC"), m_queue("DDC", kQueueCapacity) {}

JSDDC::~JSDDC() {
    while (CpxBlock* b = m_queue.tryPop()) free_cpx_block(b);
    freeBuffers();
}

const js::ClassDef& JSDDC::classDef() { return kDef; }
const duk_function_list_entry* JSDDC::methods() { return kMethods; }

JSDDC* JSDDC::construct(duk_context* ctx, js::ClassHolder<JSDDC>& holder) {
    if (duk_get_top(ctx) > 1) js::throwString(ctx, "Constructor for %s object: error check parameters.", kClass);
    if (duk_get_top(ctx) == 0) return new JSDDC(ctx, holder.task());
    if (duk_is_string(ctx, 0)) return new JSDDC(ctx, holder.task(), duk_get_string(ctx, 0));
    return nullptr;
}

void JSDDC::freeBuffers() {
    free_sample_buffer(m_inBuffer);
    free_sample_buffer(m_dcBuffer);
    free_sample_buffer(m_filterBuffer);
    m_inBuffer = m_dcBuffer = m_filterBuffer = nullptr;
}

void JSDDC::setOutBandwidth(int n) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_outRate = static_cast<float>(n);
    m_configured = false;
}

void JSDDC::setAgc(bool on) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_agcOn = on;
}

void JSDDC::setSquelch(bool on, float levelDb) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_squelchOn = on;
    m_squelchLevel = levelDb;
}

void JSDDC::setDemodulator(LockedShare<AnalogDemodulator> demodulator) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_demodulator = std::move(demodulator);
}

bool JSDDC::setCenter(float offsetHz) {
    if (!std::isfinite(offsetHz)) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_inRate <= 0.0f) {
        // No block yet: the offset waits for the first configuration.
        m_offset = -offsetHz;
        return false;
    }
    if (std::fabs(offsetHz) >= 0.5f * m_inRate) return false;
    m_offset = -offsetHz;
    m_downConvert.SetFrequency(m_offset);
    return true;
}

float JSDDC::inputRate() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_inRate;
}

float JSDDC::downConvertedRate() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_dcRate;
}

int JSDDC::chunkLength() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_chunkLen;
}

bool JSDDC::reconfigure() {
    m_configured = false;
    if (m_inRate <= 1.0f || m_outRate <= 1.0f) return false;
    const int dc = m_downConvert.SetDataRate(m_inRate, m_outRate);
    if (dc <= 0) return false;
    m_dcRate = static_cast<float>(dc);
    m_downConvert.SetFrequency(m_offset);
    // Any chunk within the down-converter's limit is accepted; chunks stay
    // below kDefaultChunk so that the buffers stay small.
    const int max = m_downConvert.GetMaxInputLength();
    m_chunkLen = (max < 0 || max > kDefaultChunk) ? kDefaultChunk : max;
    // Each stage needs a run longer than its filter (51 taps at most):
    // 64 samples at the last stage, 64 * 2^stages at the input. Without a
    // stage there is no decimation phase to keep: every write goes through.
    const int stages = m_downConvert.GetStageCount();
    m_minRun = stages == 0 ? 1 : std::min(m_chunkLen, 64 << stages);
    m_held = 0;
    m_filterAndResample = m_dcRate != m_outRate;
    if (m_filterAndResample) {
        // The band filter passes +-output rate / 2 of the down-converted
        // rate: an output rate above that rate has nothing to filter, and the
        // chain is refused rather than run with a filter without a design.
        if (m_outRate > m_dcRate) {
            diag_err("%s: output rate %.0f Hz above the input rate %.0f Hz: not configured\n", m_name.c_str(),
                     m_outRate, m_inRate);
            return false;
        }
        if (!m_resampler.Init(static_cast<uint32_t>(m_chunkLen) + CFastFIR::kBlock)) return false;
        m_fir.SetupParameters(-m_outRate * 0.5f, m_outRate * 0.5f, 0.0f, m_dcRate);
        if (!m_fir.HasDesign()) return false;
    }
    freeBuffers();
    m_inBuffer = alloc_cpx(m_chunkLen);
    m_dcBuffer = alloc_cpx(m_chunkLen);
    // The filter releases up to 2047 pending samples more than it is given.
    m_filterBuffer = m_filterAndResample ? alloc_cpx(static_cast<size_t>(m_chunkLen) + CFastFIR::kBlock) : nullptr;
    if (!m_inBuffer || !m_dcBuffer || (m_filterAndResample && !m_filterBuffer)) {
        freeBuffers();
        return false;
    }
    m_agc.SetParameters(true, true, -100, 20, 2, 200, m_outRate);
    m_configured = true;
    return true;
}

float JSDDC::measureLevel(const TYPECPX* samples, int n) {
    if (n < 1) return -INFINITY;
    float s = 0.0f;
    for (int i = 0; i < n; i++) s += samples[i].re * samples[i].re + samples[i].im * samples[i].im;
    const double mean = s * (1.0 / n);
    return static_cast<float>(20.0 * std::log10(2.0 * std::sqrt(mean) * 1.4142135623730951));
}

void JSDDC::copyIn(const CpxBlock* block, uint32_t pos, uint32_t c) {
    TYPECPX* to = m_inBuffer + m_held;
    if (block->floatdata)
        memcpy(to, block->cpx() + pos, c * sizeof(TYPECPX));
    else
        cs16_to_cpx(block->cs16() + 2 * static_cast<size_t>(pos), to, c, cs16_scale(block->fullScale),
                    block->dcOffset);
    m_held += static_cast<int>(c);
}

void JSDDC::demodulate(TYPECPX* samples, int n) {
    // The modem is shared with its script object (and maybe other DDCs):
    // its lock, taken inside the DDC's.
    if (m_demodulator) m_demodulator.use([&](AnalogDemodulator& d) { d.demodulateInPlace(samples, n); });
}

CpxBlock* JSDDC::processHeld(const CpxBlock* block, bool* failed) {
    const int c = m_held;
    m_held = 0;
    const int k = m_downConvert.ProcessData(c, m_inBuffer, m_dcBuffer);
    if (k <= 0) return nullptr;
    CpxBlockPtr out;
    if (m_filterAndResample) {
        const int f = m_fir.ProcessData(static_cast<uint32_t>(k), m_dcBuffer, m_filterBuffer);
        if (f <= 0) return nullptr;
        if (m_squelchOn && measureLevel(m_filterBuffer, f) < m_squelchLevel) return nullptr;
        const uint32_t capacity =
            clampToInteger<uint32_t>(static_cast<float>(f) * m_outRate / m_dcRate) + 16;
        out.reset(new_cpx_block(capacity));
        if (!out) {
            *failed = true;
            return nullptr;
        }
        const int n = m_resampler.Resample(static_cast<uint32_t>(f), m_dcRate / m_outRate, m_filterBuffer,
                                           out->cpx(), capacity);
        out->length = n > 0 ? static_cast<uint32_t>(n) : 0;
        demodulate(out->cpx(), static_cast<int>(out->length));
        if (m_agcOn) m_agc.ProcessData(static_cast<int>(out->length), out->cpx(), out->cpx());
        out->sampleRate = clampToInteger<uint64_t>(m_outRate);
    } else {
        if (m_squelchOn && measureLevel(m_dcBuffer, k) < m_squelchLevel) return nullptr;
        demodulate(m_dcBuffer, k);
        if (m_agcOn) m_agc.ProcessData(k, m_dcBuffer, m_dcBuffer);
        out.reset(new_cpx_block(static_cast<uint32_t>(k)));
        if (!out) {
            *failed = true;
            return nullptr;
        }
        memcpy(out->samples, m_dcBuffer, static_cast<size_t>(k) * sizeof(TYPECPX));
        out->length = static_cast<uint32_t>(k);
        out->sampleRate = clampToInteger<uint64_t>(m_dcRate);
    }
    out->centerFrequency = clampToInteger<int64_t>(static_cast<float>(block->centerFrequency) - m_offset);
    out->timestamp = block->timestamp;
    out->fullScale = 1.0f;
    out->dcOffset = 0.0f;
    return out.release();
}

JSDDC::PushResult JSDDC::push(const CpxBlock* block, const StopPredicate& stop) {
    if (!block || (block->length > 0 && !block->samples)) return PushResult::Refused;
    if (m_queue.isFull()) return PushResult::Refused;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const float rate = static_cast<float>(block->sampleRate);
        if (std::fabs(rate - m_inRate) > 1.0f) {
            m_inRate = rate;
            m_configured = false;
        }
        if (!m_configured && !reconfigure()) return PushResult::Refused;
    }
    for (uint32_t pos = 0; pos < block->length;) {
        CpxBlockPtr out;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The chain may have been changed meanwhile (setOutBandwidth).
            if (!m_configured && !reconfigure()) return PushResult::Refused;
            const uint32_t c = std::min<uint32_t>(static_cast<uint32_t>(m_chunkLen - m_held), block->length - pos);
            copyIn(block, pos, c);
            pos += c;
            // Short writes are gathered until every stage gets a run longer
            // than its filter; the rest waits for the next write.
            if (m_held < m_minRun) continue;
            bool failed = false;
            out.reset(processHeld(block, &failed));
            if (failed) break;
        }
        if (!out) continue;
        // Waits for room in short steps, with no lock held.
        while (!m_queue.pushFor(out.get(), IQQueue::kPollMs)) {
            if (stop && stop()) return PushResult::Stopped;
        }
        out.release();
    }
    return PushResult::Done;
}

CpxBlock* JSDDC::pop() { return m_queue.tryPop(); }

// ---- script methods -----------------------------------------------------

duk_ret_t JSDDC::js_setOutBandwidth(duk_context* ctx) {
    JSDDC* me = self(ctx);
    int32_t n = 0;
    if (me && duk_is_number(ctx, 0)) truncateToInteger(duk_get_number(ctx, 0), &n);
    if (n <= 0) {
        duk_push_false(ctx);
        return 1;
    }
    me->setOutBandwidth(n);
    duk_push_true(ctx);
    return 1;
}

duk_ret_t JSDDC::js_setCenter(duk_context* ctx) {
    JSDDC* me = self(ctx);
    if (!me) {
        duk_push_false(ctx);
        return 1;
    }
    const double f = duk_is_number(ctx, 0) ? duk_get_number(ctx, 0) : 0.0;
    duk_push_boolean(ctx, me->setCenter(static_cast<float>(f)));
    return 1;
}

duk_ret_t JSDDC::js_write(duk_context* ctx) {
    JSDDC* me = self(ctx);
    IQData* iq = IQData::fromStack(ctx, 0);
    const CpxBlock* block = iq ? iq->getBlock() : nullptr;
    if (!me || !block) {
        duk_push_false(ctx);
        return 1;
    }
    JSTask* task = js::taskOf(ctx);
    if (task) task->setState(TASK_BLOCKED);
    PushResult r = me->push(block, task_stop_test(task));
    if (r == PushResult::Stopped) js::throwCancelled(ctx);
    if (task) task->setState(TASK_RUNNING);
    duk_push_boolean(ctx, r == PushResult::Done);
    return 1;
}

duk_ret_t JSDDC::js_read(duk_context* ctx) {
    JSDDC* me = self(ctx);
    if (!me) js::throwString(ctx, "%s::read() error check parameters.", kClass);
    CpxBlockPtr block(me->pop());
    IQData* iq = IQData::push(ctx, js::taskOf(ctx));
    iq->setBlock(block.release());
    return 1;
}

duk_ret_t JSDDC::js_setSquelchLevel(duk_context* ctx) {
    JSDDC* me = self(ctx);
    if (!me) return 0;
    const double level = duk_is_undefined(ctx, 0) ? 0.0 : duk_to_number(ctx, 0);
    const bool on = duk_to_boolean(ctx, 1);
    me->setSquelch(on, static_cast<float>(level));
    duk_push_true(ctx);
    return 1;
}

duk_ret_t JSDDC::js_setDemodulator(duk_context* ctx) {
    JSDDC* me = self(ctx);
    if (!me) {
        duk_push_false(ctx);
        return 1;
    }
    LockedShare<AnalogDemodulator> demodulator;
    if (AMPModem::isAMPModem(ctx, 0)) {
        if (AMPModem* am = AMPModem::fromStack(ctx, 0)) demodulator = am->demodulator();
    } else if (JNbfm::isNBFM(ctx, 0)) {
        if (JNbfm* fm = JNbfm::fromStack(ctx, 0)) demodulator = fm->demodulator();
    }
    if (!demodulator) js::throwString(ctx, "%s::setDemodulator() error check parameters.", kClass);
    me->setDemodulator(std::move(demodulator));
    duk_push_true(ctx);
    return 1;
}

duk_ret_t JSDDC::js_setAGC(duk_context* ctx) {
    JSDDC* me = self(ctx);
    if (!me) {
        duk_push_false(ctx);
        return 1;
    }
    me->setAgc(duk_is_boolean(ctx, 0) && duk_get_boolean(ctx, 0));
    duk_push_true(ctx);
    return 1;
}
