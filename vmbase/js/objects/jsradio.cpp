/*
 * Wraps a shared RadioDevice as a script object. Methods that need the device go through
 * deviceMethod or deviceGetter, which answer an Absent value when there is no device. A capture
 * first asks the device for access under a DeviceLock. If access is granted, the capture runs on
 * the device. If the device is streaming, it reads the stream through a HubCapture that each
 * object creates on its first such read. A blocking capture marks the task TASK_BLOCKED for its
 * length, then TASK_RUNNING. Each resulting CpxBlock is handed to a new IQData through
 * push_iqdata. Frequencies cross the script boundary in MHz and reach the device in Hz.
 */
#include "js/objects/jsradio.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/numbers.h"
#include "base/diag.h"
#include "js/jstask.h"
#include "js/objects/iqdata.h"
#include "radio/hubcapture.h"
#include "js/scriptvalues.h"
#include "radio/radiodevicefactory.h"
#include "radio/subbandcapture.h"

namespace {

const char* const kClassName = "JSRadio";
// 1 << 20 is 1048576 steps, the largest array multiCapture will walk.
constexpr duk_size_t kMaxCaptureSteps = 1 << 20;

void output(JSTask* task, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Nothing is printed without a task. vsnprintf cuts longer messages to 1023 characters.
void output(JSTask* task, const char* fmt, ...) {
    if (!task) return;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    task->outputText(buf);
}

duk_ret_t push_iqdata(duk_context* ctx, JSTask* task, CpxBlock* block) {
    // The guard owns the block until IQData::push returns, so a C++ exception thrown from push
    // frees it. After that the IQData owns it.
    CpxBlockPtr guard(block);
    IQData* iq = IQData::push(ctx, task);
    iq->setBlock(guard.release());
    return 1;
}

// ---- methods ---------------------------------------------------------------

// The calling task of a capture: false (undefined pushed) without one; a
// stop request throws.
bool capture_task(duk_context* ctx, JSTask** task) {
    *task = js::taskOf(ctx, true);
    // The caller returns 1, so the script sees the pushed undefined.
    if (!*task) {
        duk_push_undefined(ctx);
        return false;
    }
    js::cancelCheck(ctx, *task);
    return true;
}

duk_ret_t js_Capture(duk_context* ctx) {
    if (duk_get_top(ctx) != 1) js::throwString(ctx, "%s::Capture() error check parameters.", kClassName);
    JSRadio* self = JSRadio::self(ctx);
    if (!self) return js::answerAbsent(ctx, js::Absent::Zero);
    JSTask* task = nullptr;
    if (!capture_task(ctx, &task)) return 1;
    // duk_to_int coerces the argument, so "100.7" asks for 100 samples. A negative count gives
    // undefined.
    const int n = duk_to_int(ctx, 0);
    if (n < 0) return 0;
    CpxBlock* block = self->capture(static_cast<uint32_t>(n));
    // A null block gives undefined. That covers no device, refused access and a failed capture.
    if (!block) return 0;
    return push_iqdata(ctx, task, block);
}

duk_ret_t js_CaptureAllChannels(duk_context* ctx) {
    if (duk_get_top(ctx) != 1) js::throwString(ctx, "%s::CaptureAllChannels() error check parameters.", kClassName);
    JSRadio* self = JSRadio::self(ctx);
    if (!self) return js::answerAbsent(ctx, js::Absent::Zero);
    JSTask* task = nullptr;
    if (!capture_task(ctx, &task)) return 1;
    const int n = duk_to_int(ctx, 0);
    // Unlike Capture, a count of zero is refused here too.
    if (n <= 0) return 0;
    RadioDevice* dev = self->getDevice().get();
    // On a single-channel device this falls back to a plain capture, so the script still gets a
    // block.
    CpxBlock* block = dev && dev->isMultiChannel() ? self->captureAllChannels(static_cast<uint32_t>(n))
                                                   : self->capture(static_cast<uint32_t>(n));
    if (!block) return 0;
    return push_iqdata(ctx, task, block);
}

// Reads a non-negative whole number property of the object at idx (0 when missing).
double abs_prop(duk_context* ctx, duk_idx_t idx, const char* key) {
    // A missing property or NaN reads as 0, and a negative value as its magnitude: -5 reads as 5.
    // Fractions are kept.
    double v = 0.0;
    if (!js::optNumber(ctx, idx, key, &v)) return 0.0;
    return std::isnan(v) ? 0.0 : std::fabs(v);
}

// A step's centre in MHz is tuned as Hz in an unsigned 64-bit integer: true
// when the property is missing or holds a number that converts.
bool centre_converts(duk_context* ctx, duk_idx_t idx) {
    // duk_get_prop_string pushes a value even when the key is missing, so both branches pop it.
    if (!duk_get_prop_string(ctx, idx, "center_freq_mhz") || duk_is_undefined(ctx, -1)) {
        duk_pop(ctx);
        return true;
    }
    const double mhz = duk_to_number(ctx, -1);
    duk_pop(ctx);
    // The check is on the magnitude scaled to Hz: 2e13 MHz would be 2e19 Hz, beyond uint64, and is
    // refused.
    return fitsInteger<uint64_t>(std::fabs(mhz) * 1000000.0);
}

duk_ret_t js_multiCapture(duk_context* ctx) {
    // A missing argument or a non-array gives undefined, while an oversized array gives 0.
    if (duk_get_top(ctx) < 1 || !duk_is_array(ctx, 0)) return 0;
    const duk_size_t n = duk_get_length(ctx, 0);
    // A sparse array can claim any length: the step list is bounded.
    if (n > kMaxCaptureSteps) {
        duk_push_int(ctx, 0);
        return 1;
    }
    // Every index gets an entry, and invalid ones stay with valid = 0. The device therefore sees
    // steps in their array positions, while the queue is sized to the valid count.
    std::vector<tune_request> steps(n);
    int valid = 0;
    for (duk_size_t i = 0; i < n; i++) {
        tune_request& s = steps[i];
        s.valid = 1;
        s.index = static_cast<int64_t>(i);
        duk_get_prop_index(ctx, 0, static_cast<duk_uarridx_t>(i));
        // One object with a centre that cannot convert aborts the whole call with undefined,
        // before the device is touched.
        if (duk_is_object(ctx, -1) && !centre_converts(ctx, -1)) return 0;
        if (duk_is_object(ctx, -1)) {
            // Hz to the nearest Hz: 433.92 MHz tunes 433,920,000 Hz.
            s.frequency = clampToInteger<uint64_t>(std::round(abs_prop(ctx, -1, "center_freq_mhz") * 1000000.0));
            s.samples = clampToInteger<uint64_t>(abs_prop(ctx, -1, "samples"));
            s.sampleRate = clampToInteger<uint64_t>(abs_prop(ctx, -1, "samplerate"));
        }
        duk_pop(ctx);
        // A step without a frequency or without samples, including any non-object element, is
        // marked invalid and not counted.
        if (s.frequency == 0 || s.samples == 0)
            s.valid = 0;
        else
            valid++;
    }
    // self and task are looked up only after the whole array has been parsed.
    JSRadio* self = JSRadio::self(ctx);
    JSTask* task = js::taskOf(ctx, true);
    if (!self || !task) {
        duk_push_int(ctx, 0);
        return 1;
    }
    js::cancelCheck(ctx, task);
    RadioDevice* dev = self->getDevice().get();
    CS16SampleQueue queue("", static_cast<uint32_t>(valid));
    bool ok = false;
    if (dev) {
        // The task is marked blocked before the acquire, because the acquire itself may wait.
        task->setState(TASK_BLOCKED);
        // No reading through the stream here (the steps retune the device):
        // while it streams, the capture waits for its end, within bounds.
        DeviceLock lock;
        // deviceWait(false) makes the acquire wait rather than answer Streaming. Any answer other
        // than Granted leaves ok false, with nothing captured.
        if (dev->acquireDevice(lock, "multiCapture", self->deviceWait(false)) == DeviceAccess::Granted)
            ok = dev->multiCaptureCS16(&queue, steps.data(), static_cast<int>(n), task_stop_test(task));
    }
    // Blocks move into IQData objects one by one, so that a script error on
    // the way leaves nothing behind.
    auto drain = [&]() {
        while (CS16Block* b = queue.tryPop()) free_cs16_block(b);
    };
    // If setState throws, the queued blocks are freed before the exception goes on.
    try {
        if (dev) task->setState(TASK_RUNNING);
    } catch (...) {
        drain();
        throw;
    }
    // A failed or refused capture pushes 0, not an array.
    if (!ok) {
        drain();
        duk_push_int(ctx, 0);
        return 1;
    }
    try {
        duk_idx_t arr = duk_push_array(ctx);
        // next counts only the blocks that converted, so the array stays dense even when one is
        // skipped. It can then be shorter than the number of valid steps.
        duk_uarridx_t next = 0;
        while (CS16Block* b = queue.tryPop()) {
            CpxBlock* block = cpx_block_from_cs16(b);
            if (!block) continue;
            push_iqdata(ctx, task, block);
            duk_put_prop_index(ctx, arr, next++);
        }
    } catch (...) {
        drain();
        throw;
    }
    return 1;
}

// hasTX, txOn and txData answer false whatever their arguments.
duk_ret_t js_hasTX(duk_context* ctx) {
    duk_push_false(ctx);
    return 1;
}

duk_ret_t js_txOn(duk_context* ctx) {
    duk_push_false(ctx);
    return 1;
}

duk_ret_t js_txData(duk_context* ctx) {
    if (duk_get_top(ctx) > 0) (void)IQData::isIQData(ctx, 0);
    duk_push_false(ctx);
    return 1;
}

using js::Absent;

// 433920000 Hz reads as 433.92 MHz.
double hz_to_mhz(int64_t hz) { return static_cast<double>(hz) / 1000000.0; }

}  // namespace

// The constructor takes one argument, the device key string.
const js::ClassDef JSRadio::kClassDef{"JSRadio", "JSRadio_ref", "JSRadio_factory", 1};

const duk_function_list_entry JSRadio::kMethods[] = {
    {"getKey", JSRadio::deviceGetter<&RadioDevice::getKey, Absent::EmptyString>, 0},
    {"isValid", JSRadio::deviceGetter<&RadioDevice::isValid, Absent::False>, 0},
    {"isAvailable", JSRadio::deviceMethod<&JSRadio::js_isAvailable, Absent::False>, 0},
    {"getChannelCount", JSRadio::deviceMethod<&JSRadio::js_getChannelCount, Absent::Zero>, 0},
    {"setExternalClockRef", JSRadio::deviceMethod<&JSRadio::js_setExternalClockRef, Absent::False>, DUK_VARARGS},
    {"dump", JSRadio::method<&JSRadio::js_dump>, 0},
    {"getRxSampleRate", JSRadio::deviceGetter<&RadioDevice::getRxSampleRate, Absent::Zero>, 0},
    {"setRxSampleRate", JSRadio::method<&JSRadio::js_setRxSampleRate, Absent::False>, 1},
    {"getRxCenterFreq", JSRadio::deviceMethod<&JSRadio::js_getRxCenterFreq, Absent::Zero>, 0},
    {"setRxCenterFreq", JSRadio::method<&JSRadio::js_setRxCenterFreq, Absent::Zero>, 1},
    {"getMinRxFreq", JSRadio::deviceGetter<&RadioDevice::getMinRxFreq, Absent::Zero, hz_to_mhz>, 0},
    {"getMaxRxFreq", JSRadio::deviceGetter<&RadioDevice::getMaxRxFreq, Absent::Zero, hz_to_mhz>, 0},
    {"getGainStageCount", JSRadio::deviceGetter<&RadioDevice::getGainStageCount, Absent::Zero>, 0},
    {"getMinGain", JSRadio::deviceMethod<&JSRadio::js_getMinGain, Absent::Zero>, DUK_VARARGS},
    {"getMaxGain", JSRadio::deviceMethod<&JSRadio::js_getMaxGain, Absent::Zero>, DUK_VARARGS},
    {"setGain", JSRadio::method<&JSRadio::js_setGain, Absent::Zero>, DUK_VARARGS},
    {"Capture", js_Capture, DUK_VARARGS},
    {"CaptureAllChannels", js_CaptureAllChannels, DUK_VARARGS},
    {"captureSubBand", JSRadio::method<&JSRadio::js_captureSubBand, Absent::Zero>, 3},
    {"multiCapture", js_multiCapture, DUK_VARARGS},
    {"hasTX", js_hasTX, 0},
    {"txOn", js_txOn, DUK_VARARGS},
    {"txOff", JSRadio::deviceMethod<&JSRadio::js_txOff, Absent::False>, 0},
    {"txData", js_txData, DUK_VARARGS},
    {"setTxGain", JSRadio::deviceMethod<&JSRadio::js_setTxGain, Absent::False>, DUK_VARARGS},
    {"getTxGain", JSRadio::deviceGetter<&RadioDevice::getTxGain, Absent::Zero>, 0},
    {"getMinTXGain", JSRadio::deviceGetter<&RadioDevice::getMinTxGain, Absent::Zero>, 0},
    {"getMaxTXGain", JSRadio::deviceGetter<&RadioDevice::getMaxTxGain, Absent::Zero>, 0},
    {nullptr, nullptr, 0},
};

JSRadio::JSRadio(duk_context* ctx, JSTask* task) : ScriptClass(ctx, task) {}

// The hub capture goes first, so its port leaves the hub while this object still holds the device.
JSRadio::~JSRadio() {
    // The object's hub port (made by its first capture while the device
    // streams) leaves the hub with the object.
    m_hubCapture.reset();
    m_device.reset();
}

JSRadio* JSRadio::construct(duk_context* ctx, js::ClassHolder<JSRadio>& holder) {
    // A non-string argument or an unknown key builds no object.
    if (!duk_is_string(ctx, 0)) return nullptr;
    std::shared_ptr<RadioDevice> dev = RadioDeviceFactory::instance().findDevice(duk_get_string(ctx, 0));
    if (!dev) return nullptr;
    JSRadio* r = new JSRadio(ctx, holder.task());
    r->setDevice(dev);
    return r;
}

void JSRadio::setDevice(std::shared_ptr<RadioDevice> device) {
    m_device = std::move(device);
    // The hub capture is tied to the old device, so changing the device drops it.
    m_hubCapture.reset();
}

// The stop test ends a wait when the task is asked to stop. With yieldToStream true, the acquire
// may answer Streaming so that the caller reads the stream; multiCapture passes false.
DeviceWait JSRadio::deviceWait(bool yieldToStream) const {
    DeviceWait w;
    JSTask* t = task();
    w.stopRequested = task_stop_test(t);
    w.yieldToStream = yieldToStream;
    return w;
}

CpxBlock* JSRadio::capture(uint32_t n) {
    if (!m_device) return nullptr;
    JSTask* t = task();
    if (t) t->setState(TASK_BLOCKED);
    CpxBlockPtr block;
    {
        // Decided under the device lock: when the capture gets it, it runs on
        // the device under the same lock; when the stream holds it, the
        // capture reads the stream.
        DeviceLock lock;
        const DeviceAccess access = m_device->acquireDevice(lock, "Capture", deviceWait(true));
        const bool busy = access == DeviceAccess::Streaming;
        // The start message is printed only when some capture will run. "Capture finished" is
        // printed in console mode in every case.
        if (t && t->isConsoleMode() && (busy || access == DeviceAccess::Granted))
            output(t, busy ? "Capture while streaming for %ld samples...\n" : "Capture starts for %ld samples...\n",
                   static_cast<long>(n));
        // Any other answer, such as a refusal, leaves the block null.
        if (access == DeviceAccess::Granted)
            block.reset(m_device->capture(n, task_stop_test(t)));
        else if (busy)
            block.reset(captureFromHub(n, 0));
        if (t && t->isConsoleMode()) output(t, "Capture finished\n");
    }
    if (t) t->setState(TASK_RUNNING);
    // The caller owns the returned block.
    return block.release();
}

CpxBlock* JSRadio::captureSubBand(int count, int decimation, float offset, float relBandwidth) {
    if (!m_device) return nullptr;
    const SubBandCapture band(count, decimation, offset, relBandwidth);
    const uint64_t rawCount = band.rawCount();
    // A sub-band that needs no raw samples is refused before the device is locked.
    if (rawCount == 0) return nullptr;
    DeviceLock lock;
    switch (m_device->acquireDevice(lock, "captureSubBand", deviceWait(true))) {
        case DeviceAccess::Granted:
            return band.capture(*m_device, task_stop_test(task()));
        case DeviceAccess::Streaming: {
            // The stream's own rate and centre, as its blocks carry them.
            CpxBlock* raw = captureFromHub(static_cast<uint32_t>(rawCount), 0);
            if (!raw) return nullptr;
            // The block's own rate and centre are used, because the stream may not run at the rate
            // the sub-band was planned for.
            return band.narrow(raw, raw->sampleRate, raw->centerFrequency);
        }
        default:
            return nullptr;
    }
}

CpxBlock* JSRadio::captureFromHub(uint32_t n, uint64_t frequency) {
    if (!m_device) return nullptr;
    // The hub capture is created on the first read from the stream and reused after that.
    if (!m_hubCapture) m_hubCapture.reset(new HubCapture(m_device));
    return m_hubCapture->capture(n, frequency, task_stop_test(task()));
}

CpxBlock* JSRadio::captureAllChannels(uint32_t n) {
    if (!m_device) return nullptr;
    JSTask* t = task();
    if (t && t->isConsoleMode()) output(t, "captureAllChannels() for %ld samples...\n", static_cast<long>(n));
    CpxBlock* block = m_device->captureAllChannels(n);
    if (t && t->isConsoleMode()) output(t, "captureAllChannels() finished\n");
    return block;
}

// d grows while rate / (d + 1) stays at or above the bandwidth. With a rate of 2000000 and a
// bandwidth of 250000, 2000000 / 8 = 250000 passes and 2000000 / 9 fails, so d is 8. The relative
// band is then floor(250000) / 2000000 = 0.125. A bandwidth above the rate leaves d at 1.
int JSRadio::subBandDecimation(float rate, int bandwidth, float* relBandwidth) {
    // Bounded where float steps of d stop counting (absurd rates).
    int d = 1;
    while (d < (1 << 24) && rate / static_cast<float>(d + 1) >= static_cast<float>(bandwidth)) d++;
    // A zero rate gives 1.0, so the division below never runs with zero.
    if (relBandwidth)
        *relBandwidth = rate > 0.0f ? static_cast<float>(std::floor(static_cast<double>(rate) / d) / static_cast<double>(rate))
                                    : 1.0f;
    return d;
}

void JSRadio::dump() {
    // The separator goes to diag_out even without a device. The rest goes to the task's output.
    diag_out("--------------------------------------------------\n");
    if (!m_device) return;
    JSTask* t = task();
    output(t, "JSRadio object dump:\n");
    output(t, " Hardware name : %s\n", m_device->getHardwareName() ? m_device->getHardwareName() : "");
    output(t, " Serial number : %s\n", m_device->getSerial() ? m_device->getSerial() : "");
    output(t, " Channels : %d\n", m_device->channelCount());
}

// ---- script methods -------------------------------------------------------

duk_ret_t JSRadio::js_isAvailable(duk_context* ctx, RadioDevice& dev) {
    duk_push_boolean(ctx, !dev.isBusy());
    return 1;
}

duk_ret_t JSRadio::js_getChannelCount(duk_context* ctx, RadioDevice& dev) {
    // A multi-channel device reports 2 and any other reports 1.
    duk_push_int(ctx, dev.isMultiChannel() ? 2 : 1);
    return 1;
}

duk_ret_t JSRadio::js_setExternalClockRef(duk_context* ctx, RadioDevice& dev) {
    const int argc = duk_get_top(ctx);
    if (argc == 0) {
        duk_push_false(ctx);
        return 1;
    }
    // Disabling needs only the flag and passes 0 as the frequency. Enabling without a frequency
    // answers false.
    const bool enable = duk_to_boolean(ctx, 0);
    if (enable && argc < 2) {
        duk_push_false(ctx);
        return 1;
    }
    const float frequency = enable ? static_cast<float>(duk_to_number(ctx, 1)) : 0.0f;
    duk_push_boolean(ctx, dev.setExternalClockRef(enable, frequency));
    return 1;
}

duk_ret_t JSRadio::js_getRxCenterFreq(duk_context* ctx, RadioDevice& dev) {
    if (task()) task()->setState(TASK_RUNNING);
    // The device's Hz are pushed as MHz.
    duk_push_number(ctx, static_cast<double>(dev.getRxCenterFreq()) / 1000000.0);
    return 1;
}

duk_ret_t JSRadio::js_getMinGain(duk_context* ctx, RadioDevice& dev) {
    // These always ask for stage 0, whatever arguments are given.
    duk_push_number(ctx, dev.getMinGain(0));
    return 1;
}

duk_ret_t JSRadio::js_getMaxGain(duk_context* ctx, RadioDevice& dev) {
    duk_push_number(ctx, dev.getMaxGain(0));
    return 1;
}

duk_ret_t JSRadio::js_txOff(duk_context* ctx, RadioDevice& dev) {
    duk_push_boolean(ctx, dev.txOff());
    return 1;
}

duk_ret_t JSRadio::js_setTxGain(duk_context* ctx, RadioDevice& dev) {
    if (duk_get_top(ctx) == 0) {
        duk_push_false(ctx);
        return 1;
    }
    duk_push_boolean(ctx, dev.setTxGain(duk_to_number(ctx, 0)));
    return 1;
}

duk_ret_t JSRadio::js_dump(duk_context* ctx) {
    dump();
    return 0;
}

duk_ret_t JSRadio::js_setRxSampleRate(duk_context* ctx) {
    // A non-number throws. A rate of 0, a negative rate or NaN gives false, because !(rate > 0)
    // also catches NaN.
    if (!duk_is_number(ctx, 0)) js::throwString(ctx, "%s::setRxSampleRate() error check parameters", kClassName);
    const double rate = duk_get_number(ctx, 0);
    if (!m_device || !(rate > 0)) {
        duk_push_false(ctx);
        return 1;
    }
    duk_push_boolean(ctx, m_device->setRxSampleRate(clampToInteger<uint64_t>(rate)));
    return 1;
}

duk_ret_t JSRadio::js_setRxCenterFreq(duk_context* ctx) {
    // MHz are scaled to Hz and clamped. Only a device answer of exactly 1 counts as success.
    const int64_t frequency = clampToInteger<int64_t>(js::argNumber(ctx, 0) * 1000000.0);
    if (task()) task()->setState(TASK_RUNNING);
    duk_push_boolean(ctx, m_device && m_device->setRxCenterFreq(frequency) == 1);
    return 1;
}

duk_ret_t JSRadio::js_setGain(duk_context* ctx) {
    const int argc = duk_get_top(ctx);
    if (argc == 0) js::throwString(ctx, "%s::setRxGain() error check parameters.", kClassName);
    const double gain = js::argNumber(ctx, 0);
    // A stage is read only when there are exactly two arguments. Otherwise stage 0 is set.
    const int stage = argc == 2 ? clampToInteger<int>(js::argNumber(ctx, 1)) : 0;
    if (task()) task()->setState(TASK_RUNNING);
    // The number pushed is the device's answer to setGain, or 0 without a device.
    duk_push_number(ctx, m_device ? m_device->setGain(stage, gain) : 0.0);
    return 1;
}

duk_ret_t JSRadio::js_captureSubBand(duk_context* ctx) {
    JSTask* task = nullptr;
    if (!capture_task(ctx, &task)) return 1;
    // The count is coerced to an int. Any check on its value is left to SubBandCapture, which
    // gives null when no raw samples are needed.
    const int count = duk_to_int(ctx, 0);
    // The offset moves the band's centre: a value that no frequency can hold
    // (NaN, the infinities, beyond any range) is refused before it is used.
    const double offsetHz = duk_to_number(ctx, 1);
    if (!fitsInteger<int64_t>(offsetHz)) return 0;
    const float offset = static_cast<float>(offsetHz);
    const int bandwidth = clampToInteger<int>(static_cast<float>(duk_to_number(ctx, 2)));
    // The bandwidth is clamped to an int, and one below 1 Hz gives undefined.
    if (bandwidth < 1) return 0;
    RadioDevice* dev = m_device.get();
    if (!dev) return 0;
    float relBandwidth = 1.0f;
    // The decimation comes from the device's current rate. If the device is streaming at another
    // rate, captureSubBand narrows the stream's block using the rate it carries.
    const int d = subBandDecimation(static_cast<float>(dev->getRxSampleRate()), bandwidth, &relBandwidth);
    // The task is marked blocked only around the capture itself, after every argument has been
    // checked.
    task->setState(TASK_BLOCKED);
    CpxBlockPtr block(captureSubBand(count, d, offset, relBandwidth));
    task->setState(TASK_RUNNING);
    if (!block) return 0;
    return push_iqdata(ctx, task, block.release());
}
