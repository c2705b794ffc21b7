/*
 * Runs the script "Resampler". write cuts an IQData block into chunks of at most kChunk samples
 * and turns 16-bit chunks into floats in a buffer kept from call to call. It resamples each chunk
 * under the lock into a fresh block, stamps that block with the input's header and the new rate,
 * and queues it, waiting without the lock while the queue is full. read takes the oldest block,
 * first without waiting and then blocking until one arrives or the task is stopped. The resampler
 * state lives in the object, so successive writes continue one stream.
 */
#include "js/objects/jresampler.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "js/jstask.h"
#include "js/objects/iqdata.h"
#include "js/taskstate.h"
#include "sampledata/iqqueue.h"
#include "sampledata/sampleconvert.h"

namespace {

const char* const kClass = "Resampler";

}  // namespace

const js::ClassDef JResampler::kClassDef{"Resampler", "RSPL_ref", "RSPL_factory", DUK_VARARGS};

const duk_function_list_entry JResampler::kMethods[] = {
    {"write", JResampler::js_write, DUK_VARARGS},
    {"read", JResampler::js_read, 0},
    {nullptr, nullptr, 0},
};

JResampler::JResampler(duk_context* ctx, JSTask* task) : ScriptClass(ctx, task), m_queue("Resampler", kQueueCapacity) {
    m_resampler.Init(kChunk);
}

JResampler::~JResampler() {
    while (CpxBlock* b = m_queue.tryPop()) free_cpx_block(b);
    free_sample_buffer(m_chunk);
}

JResampler* JResampler::construct(duk_context* ctx, js::ClassHolder<JResampler>& holder) {
    // With no argument a new resampler is made; one argument yields null from here, and more than
    // one throws.
    if (duk_get_top(ctx) > 1) js::throwString(ctx, "Constructor for %s object: error check parameters.", kClass);
    if (duk_get_top(ctx) == 0) return new JResampler(ctx, holder.task());
    return nullptr;
}

JResampler::WriteResult JResampler::write(const CpxBlock* block, float ratio, const StopPredicate& stop) {
    if (!block || (block->length > 0 && !block->samples)) return WriteResult::NoMemory;
    const uint32_t total = block->length;
    // The output rate is the input rate divided by the ratio: 48000 Hz at ratio 0.5 gives 96000
    // Hz, and at ratio 2 gives 24000 Hz.
    const uint64_t outRate = clampToInteger<uint64_t>(static_cast<float>(static_cast<double>(block->sampleRate) / ratio));
    for (uint32_t pos = 0; pos < total;) {
        const uint32_t c = std::min(kChunk, total - pos);
        CpxBlockPtr out;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // At most kChunk / 0.001 + 16 outputs: within what a block may hold.
            const uint32_t capacity = clampToInteger<uint32_t>(static_cast<float>(c) / ratio) + 16;
            out.reset(new_cpx_block(capacity));
            if (!out) return WriteResult::NoMemory;
            const TYPECPX* in;
            if (block->floatdata) {
                in = block->cpx() + pos;
            } else {
                // The conversion buffer is allocated once, on the first 16-bit block, and reused
                // for every later chunk.
                if (!m_chunk) m_chunk = static_cast<TYPECPX*>(alloc_sample_buffer(kChunk * sizeof(TYPECPX)));
                if (!m_chunk) return WriteResult::NoMemory;
                cs16_to_cpx(block->cs16() + 2 * static_cast<size_t>(pos), m_chunk, c, cs16_scale(block->fullScale),
                            block->dcOffset);
                in = m_chunk;
            }
            const int n = m_resampler.Resample(c, ratio, in, out->cpx(), capacity);
            // A negative count becomes an empty block, and the count never exceeds the block's
            // capacity; an empty block is still queued.
            out->length = n > 0 ? static_cast<uint32_t>(std::min<int64_t>(n, capacity)) : 0;
        }
        out->copyHeaderFrom(*block);
        out->sampleRate = outRate;
        // The samples are now floats with no scale or DC offset, so the copied 16-bit settings are
        // overwritten.
        out->fullScale = 1.0f;
        out->dcOffset = 0.0f;
        pos += c;
        // Waits for room in short steps, with no lock held.
        while (!m_queue.pushFor(out.get(), IQQueue::kPollMs)) {
            if (stop && stop()) return WriteResult::Stopped;
        }
        // The queue owns the block only once pushFor has succeeded, so `out` lets go of it only
        // then.
        out.release();
    }
    return WriteResult::Done;
}

CpxBlock* JResampler::pop(const StopPredicate& stop) {
    for (;;) {
        if (CpxBlock* b = m_queue.popFor(IQQueue::kPollMs)) return b;
        // Apart from a block arriving, only a true answer from the stop test ends this wait.
        if (stop && stop()) return nullptr;
    }
}

CpxBlock* JResampler::tryPop() { return m_queue.tryPop(); }

duk_ret_t JResampler::js_write(duk_context* ctx) {
    if (duk_get_top(ctx) != 2) js::throwString(ctx, "%s::write() error check parameters.", kClass);
    JResampler* me = self(ctx);
    IQData* iq = IQData::fromStack(ctx, 0);
    // A missing object, or a first argument that is not IQData, answers false.
    if (!me || !iq) {
        duk_push_false(ctx);
        return 1;
    }
    const double ratio = duk_to_number(ctx, 1);
    // A ratio that is not a finite number within the limits is refused.
    if (std::isnan(ratio) || ratio < kMinRatio) js::throwString(ctx, "%s::write() ration not valid [%.3f]", kClass, ratio);
    if (ratio > kMaxRatio) js::throwString(ctx, "%s::write() ration not valid [%.1f]", kClass, ratio);
    // The ratio's valueOf may have replaced the block: it is read now.
    const CpxBlock* block = iq->getBlock();
    if (!block) {
        duk_push_false(ctx);
        return 1;
    }
    JSTask* task = js::taskOf(ctx);
    // The task shows as blocked for the whole write, which may wait on a full queue.
    if (task) task->setState(TASK_BLOCKED);
    WriteResult r = me->write(block, static_cast<float>(ratio), task_stop_test(task));
    // A stopped write raises the script's cancellation instead of answering.
    if (r == WriteResult::Stopped) js::throwCancelled(ctx);
    if (task) task->setState(TASK_RUNNING);
    duk_push_boolean(ctx, r == WriteResult::Done);
    return 1;
}

duk_ret_t JResampler::js_read(duk_context* ctx) {
    JResampler* me = self(ctx);
    if (!me) js::throwString(ctx, "%s::read() error check parameters.", kClass);
    JSTask* task = js::taskOf(ctx);
    // The object first: a heap that cannot take it throws before a block
    // leaves the queue.
    IQData* iq = IQData::push(ctx, task);
    // The queue is tried first without touching the task state; only an empty queue marks the task
    // blocked and waits.
    CpxBlockPtr block(me->tryPop());
    if (!block) {
        if (task) task->setState(TASK_BLOCKED);
        block.reset(me->pop(task_stop_test(task)));
        // A null from pop means the stop test answered true.
        if (!block) js::throwCancelled(ctx);
    }
    if (task) task->setState(TASK_RUNNING);
    iq->setBlock(block.release());
    return 1;
}
