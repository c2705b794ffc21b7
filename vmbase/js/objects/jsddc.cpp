/*
 * Runs the script "DDC". Blocks written to it pass through a processing chain that shifts by the
 * centre offset, lowers the rate to the requested output bandwidth, and can apply a demodulator,
 * AGC and squelch. The chain's output becomes float blocks in a small queue that read empties
 * without waiting. The setters and push share m_lock; those that change the rate or bandwidth only
 * clear m_configured, and push rebuilds the chain from m_inRate, m_outRate and m_offset before it
 * feeds the next piece. The input rate is learned from the blocks written, so a centre offset can
 * be checked only once a block has arrived.
 */
#include "js/objects/jsddc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

}  // namespace

const js::ClassDef JSDDC::kClassDef{"DDC", "DDC_ref", "DDC_factory", DUK_VARARGS};

const duk_function_list_entry JSDDC::kMethods[] = {
    {"setOutBandwidth", JSDDC::method<&JSDDC::js_setOutBandwidth, js::Absent::False>, 1},
    {"setCenter", JSDDC::method<&JSDDC::js_setCenter, js::Absent::False>, 1},
    {"write", JSDDC::method<&JSDDC::js_write, js::Absent::False>, 1},
    {"read", JSDDC::js_read, 0},
    {"setSquelchLevel", JSDDC::method<&JSDDC::js_setSquelchLevel>, 2},
    {"setDemodulator", JSDDC::method<&JSDDC::js_setDemodulator, js::Absent::False>, 1},
    {"setAGC", JSDDC::method<&JSDDC::js_setAGC, js::Absent::False>, 1},
    {nullptr, nullptr, 0},
};

JSDDC::JSDDC(duk_context* ctx, JSTask* task, const char* name)
    : ScriptClass(ctx, task), m_name(name ? name : "DDC"), m_queue("DDC", kQueueCapacity), m_chain(m_name) {}

JSDDC::~JSDDC() {
    while (CpxBlock* b = m_queue.tryPop()) free_cpx_block(b);
}

JSDDC* JSDDC::construct(duk_context* ctx, js::ClassHolder<JSDDC>& holder) {
    if (duk_get_top(ctx) > 1) js::throwString(ctx, "Constructor for %s object: error check parameters.", kClass);
    if (duk_get_top(ctx) == 0) return new JSDDC(ctx, holder.task());
    // A single argument goes to the base class's construction.
    return ScriptClass::construct(ctx, holder);
}

void JSDDC::setOutBandwidth(int n) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_outRate = static_cast<float>(n);
    // The chain is rebuilt on the next write rather than here.
    m_configured = false;
}

void JSDDC::setAgc(bool on) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_chain.setAgc(on);
}

void JSDDC::setSquelch(bool on, float levelDb) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_chain.setSquelch(on, levelDb);
}

void JSDDC::setDemodulator(LockedShare<AnalogDemodulator> demodulator) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_chain.setDemodulator(std::move(demodulator));
}

bool JSDDC::setCenter(float offsetHz) {
    if (!std::isfinite(offsetHz)) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_inRate <= 0.0f) {
        // No block yet: the offset waits for the first configuration.
        m_offset = -offsetHz;
        return false;
    }
    // Offsets must stay below half the input rate. At 2000000 Hz, 999999 Hz passes, while 1000000
    // Hz is refused and keeps the previous offset.
    if (std::fabs(offsetHz) >= 0.5f * m_inRate) return false;
    m_offset = -offsetHz;
    m_chain.setFrequency(m_offset);
    return true;
}

float JSDDC::inputRate() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_inRate;
}

float JSDDC::downConvertedRate() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_chain.downConvertedRate();
}

int JSDDC::chunkLength() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_chain.chunkLength();
}

bool JSDDC::reconfigure() {
    // Called with m_lock held; a failed configuration leaves m_configured false, so each later
    // push tries again and refuses.
    m_configured = m_chain.configure(m_inRate, m_outRate, m_offset);
    return m_configured;
}

void JSDDC::copyIn(const CpxBlock* block, uint32_t pos, uint32_t c) {
    // The caller passes at most m_chain.room() samples; they land after those written before.
    TYPECPX* to = m_chain.inputEnd();
    if (block->floatdata)
        memcpy(to, block->cpx() + pos, c * sizeof(TYPECPX));
    else
        cs16_to_cpx(block->cs16() + 2 * static_cast<size_t>(pos), to, c, cs16_scale(block->fullScale),
                    block->dcOffset);
    m_chain.commit(static_cast<int>(c));
}

CpxBlock* JSDDC::outputBlock(const CpxBlock* block, int n) {
    CpxBlock* out = new_cpx_block(static_cast<uint32_t>(n));
    if (!out) return nullptr;
    memcpy(out->samples, m_chain.output(), static_cast<size_t>(n) * sizeof(TYPECPX));
    out->length = static_cast<uint32_t>(n);
    out->sampleRate = clampToInteger<uint64_t>(m_chain.outputRate());
    // With an input centre of 100000000 Hz and setCenter(25000), m_offset is -25000 and the output
    // centre is 100025000 Hz.
    out->centerFrequency = clampToInteger<int64_t>(static_cast<float>(block->centerFrequency) - m_offset);
    out->timestamp = block->timestamp;
    out->fullScale = 1.0f;
    out->dcOffset = 0.0f;
    return out;
}

JSDDC::PushResult JSDDC::push(const CpxBlock* block, const StopPredicate& stop) {
    if (!block || (block->length > 0 && !block->samples)) return PushResult::Refused;
    // A queue that is already full refuses the whole write at once instead of waiting; only later
    // pieces wait for room.
    if (m_queue.isFull()) return PushResult::Refused;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const float rate = static_cast<float>(block->sampleRate);
        // A rate that moves by more than 1 Hz, such as 48000 to 96000, forces a new configuration;
        // smaller drifts keep the chain.
        if (std::fabs(rate - m_inRate) > 1.0f) {
            m_inRate = rate;
            m_configured = false;
        }
        if (!m_configured && !reconfigure()) return PushResult::Refused;
    }
    for (uint32_t pos = 0; pos < block->length;) {
        // A long block is many runs of the chain: a stop ends the write
        // between two of them too, not only while it waits for room.
        if (stop && stop()) return PushResult::Stopped;
        CpxBlockPtr out;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The chain may have been changed meanwhile (setOutBandwidth).
            if (!m_configured && !reconfigure()) return PushResult::Refused;
            // Each piece is what the chain's input can still take, so a long block runs through
            // the chain many times.
            const uint32_t c = std::min<uint32_t>(static_cast<uint32_t>(m_chain.room()), block->length - pos);
            copyIn(block, pos, c);
            pos += c;
            // Short writes are gathered until every stage gets a run longer
            // than its filter; the rest waits for the next write.
            if (!m_chain.runDue()) continue;
            const int n = m_chain.run();
            // A run that yields nothing queues nothing.
            if (n <= 0) continue;
            out.reset(outputBlock(block, n));
            // Out of memory: what was queued stays queued.
            if (!out) break;
        }
        // A piece that produced no block goes straight on to the next one.
        if (!out) continue;
        // Waits for room in short steps, with no lock held.
        while (!m_queue.pushFor(out.get(), IQQueue::kPollMs)) {
            if (stop && stop()) return PushResult::Stopped;
        }
        // The queue owns the block only once pushFor has succeeded.
        out.release();
    }
    return PushResult::Done;
}

CpxBlock* JSDDC::pop() { return m_queue.tryPop(); }

// ---- script methods -----------------------------------------------------

duk_ret_t JSDDC::js_setOutBandwidth(duk_context* ctx) {
    int32_t n = 0;
    // Fractions are truncated, so 12500.7 gives 12500; a non-number, zero or a negative value
    // answers false.
    if (duk_is_number(ctx, 0)) truncateToInteger(duk_get_number(ctx, 0), &n);
    if (n <= 0) {
        duk_push_false(ctx);
        return 1;
    }
    setOutBandwidth(n);
    duk_push_true(ctx);
    return 1;
}

duk_ret_t JSDDC::js_setCenter(duk_context* ctx) {
    // An argument that is not a number is taken as 0 Hz.
    const double f = duk_is_number(ctx, 0) ? duk_get_number(ctx, 0) : 0.0;
    duk_push_boolean(ctx, setCenter(static_cast<float>(f)));
    return 1;
}

duk_ret_t JSDDC::js_write(duk_context* ctx) {
    IQData* iq = IQData::fromStack(ctx, 0);
    const CpxBlock* block = iq ? iq->getBlock() : nullptr;
    if (!block) {
        duk_push_false(ctx);
        return 1;
    }
    JSTask* task = js::taskOf(ctx);
    if (task) task->setState(TASK_BLOCKED);
    // The task shows as blocked while the chain runs and while a piece waits for room.
    PushResult r = push(block, task_stop_test(task));
    if (r == PushResult::Stopped) js::throwCancelled(ctx);
    if (task) task->setState(TASK_RUNNING);
    duk_push_boolean(ctx, r == PushResult::Done);
    return 1;
}

duk_ret_t JSDDC::js_read(duk_context* ctx) {
    JSDDC* me = self(ctx);
    if (!me) js::throwString(ctx, "%s::read() error check parameters.", kClass);
    // The object first: a heap that cannot take it throws before a block
    // leaves the queue.
    IQData* iq = IQData::push(ctx, js::taskOf(ctx));
    // read never waits: when the queue is empty, the IQData gets a null block.
    iq->setBlock(me->pop());
    return 1;
}

duk_ret_t JSDDC::js_setSquelchLevel(duk_context* ctx) {
    // An undefined level means 0; the second argument turns squelch on or off by its truthiness.
    const double level = duk_is_undefined(ctx, 0) ? 0.0 : duk_to_number(ctx, 0);
    const bool on = duk_to_boolean(ctx, 1);
    setSquelch(on, static_cast<float>(level));
    duk_push_true(ctx);
    return 1;
}

duk_ret_t JSDDC::js_setDemodulator(duk_context* ctx) {
    LockedShare<AnalogDemodulator> demodulator;
    // Only AM or NBFM modem objects supply a demodulator; anything else, or one whose demodulator
    // is empty, throws.
    if (AMPModem::isAMPModem(ctx, 0)) {
        if (AMPModem* am = AMPModem::fromStack(ctx, 0)) demodulator = am->demodulator();
    } else if (JNbfm::isNBFM(ctx, 0)) {
        if (JNbfm* fm = JNbfm::fromStack(ctx, 0)) demodulator = fm->demodulator();
    }
    if (!demodulator) js::throwString(ctx, "%s::setDemodulator() error check parameters.", kClass);
    setDemodulator(std::move(demodulator));
    duk_push_true(ctx);
    return 1;
}

duk_ret_t JSDDC::js_setAGC(duk_context* ctx) {
    // Only a boolean true turns AGC on; 1 or "yes" switch it off.
    setAgc(duk_is_boolean(ctx, 0) && duk_get_boolean(ctx, 0));
    duk_push_true(ctx);
    return 1;
}
