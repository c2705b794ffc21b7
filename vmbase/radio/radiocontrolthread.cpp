#include "radio/radiocontrolthread.h"

#include <SoapySDR/Device.h>

namespace {
// The control thread looks at stopControl between waits of this length.
constexpr int64_t kControlSliceMs = 50;
}  // namespace

void radio_control_thread(RadioControlTT* t) {
    while (!t->stopControl) {
        StreamControlMessage* m = t->control->popFor(kControlSliceMs);
        if (!m) continue;
        int64_t retune = 0;
        if (m->flags & STREAM_START) {
            if (m->frequency != 0 && static_cast<int64_t>(m->frequency) != t->currentFrequency) retune = m->frequency;
        } else if (m->flags & STREAM_STOP) {
            // From now on the device's setters act directly (they wait for the
            // device lock, which the loop releases within one read).
            t->activeControl->store(nullptr);
            t->stopControl = true;
            t->stopStream = true;
        } else if ((m->flags & STREAM_SET_FREQUENCY) && m->frequency != 0) {
            retune = m->frequency;
        } else if (m->flags & STREAM_SET_GAIN) {
            SoapySDRDevice_setGain(t->device, SOAPY_SDR_RX, 0, m->gain);
            t->gain->store(m->gain);
        }
        if (retune != 0 &&
            SoapySDRDevice_setFrequency(t->device, SOAPY_SDR_RX, 0, static_cast<double>(retune), nullptr) == 0)
            t->currentFrequency = retune;
        free_stream_control_message(m);
    }
}

void end_control_thread(RadioControlTT* t, std::thread* th) {
    // No message wakes the thread: one it did not take would stay in the
    // control queue and end the next stream at its start.
    t->stopControl = true;
    th->join();
    delete th;
}
