/*
 * Binds a SpectrumChangeDetector to the ChangeDetector script class. Construction turns a centre
 * in MHz into Hz and checks the bin count, and setRx wraps a JSRadio's device as the spectrum
 * source. The other methods forward to the detector, and the measuring ones mark the task blocked
 * while it works. Detections leave as typed activity objects and captures as copied IQData.
 * Methods on an object without a detector do nothing or return zero.
 */
#include "js/objects/changedetector.h"

#include <cstdlib>

#include "base/numbers.h"
#include "js/jstask.h"
#include "js/objects/activityevents.h"
#include "js/objects/iqdata.h"
#include "js/objects/jsradio.h"
#include "js/scriptvalues.h"
#include "radio/radiospectrumsource.h"

namespace {

bool mhzToHz(duk_context* ctx, duk_idx_t idx, int64_t* hz) {
    // Scales MHz to Hz before the integer conversion: 1296.5 gives 1296500000; callers treat a
    // false return as a bad frequency.
    return truncateToInteger(js::argNumber(ctx, idx) * 1e6, hz);
}

}  // namespace

const js::ClassDef ChangeDetector::kClassDef{"ChangeDetector", "ChangeDetector_ref", "ChangeDetector_factory", DUK_VARARGS};

const duk_function_list_entry ChangeDetector::kMethods[] = {
    {"setRx", ChangeDetector::js_setRx, DUK_VARARGS},
    {"ignore", ChangeDetector::method<&ChangeDetector::ignore, js::Absent::False>, 2},
    {"runDetections", ChangeDetector::js_runDetections, DUK_VARARGS},
    {"updateReference", ChangeDetector::method<&ChangeDetector::updateReference>, 0},
    {"clearDetections", ChangeDetector::method<&ChangeDetector::clearDetections>, 0},
    {"popDetection", ChangeDetector::method<&ChangeDetector::popDetection>, 0},
    {"getLastCapture", ChangeDetector::method<&ChangeDetector::getLastCapture>, 0},
    {"getPowerThreshold", ChangeDetector::method<&ChangeDetector::getPowerThreshold, js::Absent::Zero>, 0},
    {"setPowerThreshold", ChangeDetector::method<&ChangeDetector::setPowerThreshold>, 1},
    {"freezeFor", ChangeDetector::method<&ChangeDetector::freezeFor>, DUK_VARARGS},
    {nullptr, nullptr, 0},
};

ChangeDetector* ChangeDetector::construct(duk_context* ctx, js::ClassHolder<ChangeDetector>& holder) {
    // Fewer than two arguments give a script object with no detector, which the methods treat as
    // unconfigured.
    if (duk_get_top(ctx) < 2) return nullptr;
    int64_t centre = 0;
    // Negative centres are refused as well, since the detector takes an unsigned centre.
    if (!mhzToHz(ctx, 0, &centre) || centre < 0)
        js::throwString(ctx, "Class %s : constructor expects a centre frequency in MHz", ChangeDetector::kClassDef.globalName);
    int bins = 0;
    // The bin count must be an integer inside the detector's range, whose bounds the message
    // quotes.
    if (!truncateToInteger(js::argNumber(ctx, 1), &bins) || !SpectrumChangeDetector::validBinCount(bins))
        js::throwString(ctx, "Class %s : constructor expects a bin count from %d to %d", ChangeDetector::kClassDef.globalName,
                        SpectrumChangeDetector::kMinBins, SpectrumChangeDetector::kMaxBins);
    std::unique_ptr<SpectrumChangeDetector> d(new SpectrumChangeDetector(static_cast<uint64_t>(centre), bins));
    return new ChangeDetector(ctx, holder.task(), std::move(d));
}

duk_ret_t ChangeDetector::js_setRx(duk_context* ctx) {
    // Any argument count but one returns undefined; a missing object, detector, radio or device
    // returns false.
    if (duk_get_top(ctx) != 1) return 0;
    ChangeDetector* me = self(ctx);
    JSRadio* radio = JSRadio::fromStack(ctx, 0);
    if (!me || !me->m_detector || !radio || !radio->getDevice()) {
        duk_push_false(ctx);
        return 1;
    }
    me->m_detector->setRx(std::unique_ptr<SpectrumSource>(
        new RadioSpectrumSource(radio->getDevice(), "changedetector", task_stop_test(me->task()))));
    duk_push_true(ctx);
    return 1;
}

duk_ret_t ChangeDetector::ignore(duk_context* ctx) {
    if (!m_detector || !m_detector->hasRadio())
        js::throwString(ctx, "%s::ignore(x,y) configuration not finished, set Receiver first", ChangeDetector::kClassDef.globalName);
    int64_t from = 0;
    int64_t to = 0;
    // Both ends must convert and from must lie strictly below to; only then is the range offered
    // to the detector, whose answer is returned.
    const bool ok = mhzToHz(ctx, 0, &from) && mhzToHz(ctx, 1, &to) && from < to &&
                    m_detector->addIgnoreRange(from, to);
    duk_push_boolean(ctx, ok);
    return 1;
}

duk_ret_t ChangeDetector::js_runDetections(duk_context* ctx) {
    const duk_idx_t top = duk_get_top(ctx);
    // A single argument must be a boolean; with none, or with more than one, decay is true.
    if (top == 1 && !duk_is_boolean(ctx, 0))
        js::throwString(ctx, "%s::runDetection( bool updateReference) error check parameters.", ChangeDetector::kClassDef.globalName);
    const bool decay = top == 1 ? duk_get_boolean(ctx, 0) != 0 : true;
    ChangeDetector* me = self(ctx);
    if (!me) {
        duk_push_int(ctx, 0);
        return 1;
    }
    if (!me->m_detector || !me->m_detector->hasRadio())
        js::throwString(ctx, "%s::runDetection() configuration not finished, set Receiver first", ChangeDetector::kClassDef.globalName);
    JSTask* t = me->task();
    // The task shows as blocked while the measurement runs, and as running once the count of
    // detections is back.
    if (t) t->setState(TASK_BLOCKED);
    const int n = me->m_detector->runChangeDetector(decay);
    if (t) t->setState(TASK_RUNNING);
    duk_push_int(ctx, n);
    return 1;
}

duk_ret_t ChangeDetector::updateReference(duk_context* ctx) {
    JSTask* t = task();
    if (t) t->setState(TASK_BLOCKED);
    if (m_detector) m_detector->updateReference();
    if (t) t->setState(TASK_RUNNING);
    return 0;
}

duk_ret_t ChangeDetector::clearDetections(duk_context* ctx) {
    if (m_detector) m_detector->clearDetections();
    return 0;
}

duk_ret_t ChangeDetector::popDetection(duk_context* ctx) {
    if (task()) task()->setState(TASK_RUNNING);
    ActivityEvent* e = m_detector ? m_detector->popDetection() : nullptr;
    if (!e) return 0;
    // The detector hands over the event in malloc'd memory; it is freed with free when this method
    // returns.
    std::unique_ptr<ActivityEvent, decltype(&free)> owned(e, &free);
    // Typed, with the centre in double precision to five decimals of MHz and both levels to five
    // decimals.
    push_activity_event(ctx, *e, true, 5, 5, false);
    return 1;
}

duk_ret_t ChangeDetector::getLastCapture(duk_context* ctx) {
    const CpxBlock* last = m_detector ? m_detector->getLastCapture() : nullptr;
    // The capture is copied, so the script's IQData owns a block apart from the detector's;
    // without a capture the IQData is pushed empty.
    CpxBlockPtr copy(last ? copy_cpx_block(last) : nullptr);
    IQData* iq = IQData::push(ctx, task());
    if (iq && copy) iq->setBlock(copy.release());
    return 1;
}

duk_ret_t ChangeDetector::getPowerThreshold(duk_context* ctx) {
    duk_push_number(ctx, m_detector ? m_detector->getPowerThreshold() : 0.0);
    return 1;
}

duk_ret_t ChangeDetector::setPowerThreshold(duk_context* ctx) {
    if (m_detector) m_detector->setPowerThreshold(static_cast<float>(js::argNumber(ctx, 0)));
    return 0;
}

duk_ret_t ChangeDetector::freezeFor(duk_context* ctx) {
    if (m_detector) m_detector->freezeFor(js::argUint64(ctx, 0), js::argUint64(ctx, 1));
    return 0;
}
