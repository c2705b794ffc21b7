/*
 * Connects a SpectrumBlock to the script engine. construct checks a centre in MHz and a band
 * count, then builds the block and wraps it. setRx gives the block a RadioSpectrumSource over a
 * JSRadio's device. ignore, runDetections, clearDetections and popDetection forward to the block.
 * An object made with fewer than two constructor arguments has no block, so each method checks
 * m_block and answers false, 0 or nothing. runDetections marks the task blocked for the length of
 * one pass. popDetection turns each event it takes into a script object and frees the event.
 */
#include "js/objects/jspectrumblock.h"

#include <cstdlib>

#include "base/numbers.h"
#include "js/jstask.h"
#include "js/objects/activityevents.h"
#include "js/objects/jsradio.h"
#include "js/scriptvalues.h"
#include "radio/radiospectrumsource.h"

namespace {

// MHz of a script value as whole Hz (towards zero); false for NaN and values
// beyond the int64 range.
bool mhzToHz(duk_context* ctx, duk_idx_t idx, int64_t* hz) {
    // The value is truncated, not rounded, after scaling: 1.0000005 MHz gives 1000000 Hz.
    return truncateToInteger(js::argNumber(ctx, idx) * 1e6, hz);
}

}  // namespace

const js::ClassDef JSpectrumBlock::kClassDef{"JSpectrumBlock", "JSpectrumBlock_ref", "JSpectrumBlock_factory", DUK_VARARGS};

// The last field of each entry is the argument count the engine passes. setRx takes varargs so
// that it can check the count itself.
const duk_function_list_entry JSpectrumBlock::kMethods[] = {
    {"setRx", JSpectrumBlock::js_setRx, DUK_VARARGS},
    {"ignore", JSpectrumBlock::method<&JSpectrumBlock::ignore, js::Absent::False>, 2},
    {"runDetections", JSpectrumBlock::method<&JSpectrumBlock::runDetections, js::Absent::Zero>, 0},
    {"clearDetections", JSpectrumBlock::method<&JSpectrumBlock::clearDetections>, 0},
    {"popDetection", JSpectrumBlock::method<&JSpectrumBlock::popDetection>, 0},
    {nullptr, nullptr, 0},
};

JSpectrumBlock* JSpectrumBlock::construct(duk_context* ctx, js::ClassHolder<JSpectrumBlock>& holder) {
    // With fewer than two arguments there is no block, and every method below has to allow for a
    // null m_block.
    if (duk_get_top(ctx) < 2) return nullptr;
    int64_t centre = 0;
    // A negative centre is refused, and so is NaN or anything beyond int64 after scaling.
    if (!mhzToHz(ctx, 0, &centre) || centre < 0)
        js::throwString(ctx, "Class %s : constructor expects a centre frequency in MHz", JSpectrumBlock::kClassDef.globalName);
    int bands = 0;
    // The count is truncated before the range check, so 8.9 bands is checked as 8.
    if (!truncateToInteger(js::argNumber(ctx, 1), &bands) || !SpectrumBlock::validBandCount(bands))
        js::throwString(ctx, "Class %s : constructor expects a band count from %d to %d", JSpectrumBlock::kClassDef.globalName,
                        SpectrumBlock::kMinBands, SpectrumBlock::kMaxBands);
    std::unique_ptr<SpectrumBlock> block(new SpectrumBlock(centre, bands));
    if (!block->isReady()) js::throwString(ctx, "Class %s : no memory for %d bands", JSpectrumBlock::kClassDef.globalName, bands);
    return new JSpectrumBlock(ctx, holder.task(), std::move(block));
}

duk_ret_t JSpectrumBlock::js_setRx(duk_context* ctx) {
    // Any count other than exactly one gives undefined rather than false.
    if (duk_get_top(ctx) != 1) return 0;
    JSpectrumBlock* me = self(ctx);
    JSRadio* radio = JSRadio::fromStack(ctx, 0);
    if (!me || !me->m_block || !radio || !radio->getDevice()) {
        duk_push_false(ctx);
        return 1;
    }
    // The stop test comes from the owning task, so a read by the source can end when the task is
    // asked to stop.
    me->m_block->setRx(std::unique_ptr<SpectrumSource>(
        new RadioSpectrumSource(radio->getDevice(), std::string(), task_stop_test(me->task()))));
    duk_push_true(ctx);
    return 1;
}

duk_ret_t JSpectrumBlock::ignore(duk_context* ctx) {
    int64_t from = 0;
    int64_t to = 0;
    // The bounds are checked in order and the range must not be empty: ignore(100, 100) is refused
    // and adds nothing.
    const bool ok = m_block && mhzToHz(ctx, 0, &from) && mhzToHz(ctx, 1, &to) && from < to;
    if (ok) m_block->addIgnoreRange(from, to);
    duk_push_boolean(ctx, ok);
    return 1;
}

duk_ret_t JSpectrumBlock::runDetections(duk_context* ctx) {
    JSTask* t = task();
    // The task is blocked only while the pass runs, and the number of detections it returns is
    // pushed afterwards.
    if (t) t->setState(TASK_BLOCKED);
    const int n = m_block ? m_block->runDetections() : 0;
    if (t) t->setState(TASK_RUNNING);
    duk_push_int(ctx, n);
    return 1;
}

duk_ret_t JSpectrumBlock::clearDetections(duk_context* ctx) {
    if (m_block) m_block->clearDetections();
    return 0;
}

duk_ret_t JSpectrumBlock::popDetection(duk_context* ctx) {
    if (task()) task()->setState(TASK_RUNNING);
    ActivityEvent* e = m_block ? m_block->popDetection() : nullptr;
    if (!e) return 0;
    // The event is released with free() when the scope ends, after push_activity_event has built
    // the script object from it.
    std::unique_ptr<ActivityEvent, decltype(&free)> owned(e, &free);
    push_activity_event(ctx, *e, false, 3, 3, false);
    return 1;
}
