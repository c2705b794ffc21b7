#include "radio/radiocontrolthread.h"

#include <SoapySDR/Device.h>

void radio_control_thread(RadioControlTT* t) {
    while (!t->stopControl) {
        StreamControlMessage* m = t->control->pop();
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
    if (!t->stopStream) {
        t->stopControl = true;
        StreamControlMessage* m = new_stream_control_message(STREAM_STOP);
        if (m) t->control->push(m);
    }
    th->join();
    delete th;
}
