// SoapyRadio's stream loop: continuous reception into a data queue, with a
// control thread that applies frequency and gain changes and the stop.
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/diag.h"
#include "base/repeatlimiter.h"
#include "radio/radiocontrolthread.h"
#include "radio/soapyradio.h"
#include "radio/soapystream.h"
#include "radio/streamcontrol.h"

namespace {

const char* const FN = "virtual bool SoapyRadio::streamTo(CpxSampleQueue*, StreamControlQueue*)";

// Consecutive read time-outs (one second each) after which the device counts
// as gone and the stream ends.
constexpr int kMaxConsecutiveTimeouts = 5;
// How long the last block of a stream may wait for room in the data queue
// (the hub's dispatch thread empties it without waiting on anyone).
constexpr int64_t kLastBlockWaitMs = 1000;

// The block being filled: float samples, one channel, room for n; the loop
// writes them (and clears what a block leaves unfilled before it goes).
CpxBlock* begin_stream_block(uint32_t n, int64_t frequency, uint64_t rate) {
    CpxBlock* b = new_cpx_block_unfilled(n, 1);
    if (!b) return nullptr;
    b->id = 1;
    b->centerFrequency = frequency;
    b->sampleRate = rate;
    b->fullScale = 1.0f;
    return b;
}

}  // namespace

void SoapyRadio::setActiveControl(StreamControlQueue* control) {
    std::lock_guard<std::mutex> lock(m_streamPostLock);
    m_activeControl = control;
}

// What a running stream holds besides the device lock: the busy mark, the
// control thread with its record, and activeControl. The end undoes them in
// this order: activeControl cleared (the setters then wait for the device
// lock instead of posting), the control thread ended, the busy mark gone.
class SoapyRadio::StreamSession {
public:
    StreamSession(SoapyRadio* radio, StreamControlQueue* control) : m_radio(radio) {
        radio->setBusy(1);
        m_record.currentFrequency =
            static_cast<int64_t>(SoapySDRDevice_getFrequency(radio->m_device, SOAPY_SDR_RX, 0));
        radio->m_rxCenterFreq = m_record.currentFrequency.load();
        m_record.device = radio->m_device;
        m_record.control = control;
        m_record.gain = &radio->m_rxGain;
        m_record.activeControl = &radio->m_activeControl;
        // From here on the device's setters post to the control thread instead
        // of waiting for the device lock, which the stream keeps until its end.
        // Set before the thread starts, so that a stop it takes clears it for good.
        radio->setActiveControl(control);
        try {
            m_thread = new std::thread(radio_control_thread, &m_record);
        } catch (const std::exception&) {
            // No thread (or no memory) to start: the stream does not start.
            m_thread = nullptr;
        }
    }
    ~StreamSession() {
        m_radio->setActiveControl(nullptr);
        if (m_thread) end_control_thread(&m_record, m_thread);
        m_radio->setBusy(0);
    }
    // Whether its control thread runs.
    bool started() const { return m_thread != nullptr; }
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    RadioControlTT& record() { return m_record; }

private:
    SoapyRadio* m_radio;
    RadioControlTT m_record;
    std::thread* m_thread;
};

namespace {

// Samples per read: 1024, or for rates at which 1024 samples last less than
// 0.2 s, the power of two from 2048 up to 131072 that first lasts that long.
uint64_t choose_chunk(uint64_t rate) {
    uint64_t chunk = 1024;
    if (static_cast<float>(1024.0 / static_cast<double>(rate)) < 0.2f) {
        chunk = 2048;
        for (int i = 0; i < 6 && static_cast<double>(chunk) / static_cast<double>(rate) < 0.2; i++) chunk *= 2;
    }
    return chunk;
}

}  // namespace

StreamControlMessage* SoapyRadio::waitFirstMessage(StreamControlQueue* control) {
    // The device stays idle until a start or a stop comes. Frequency and gain
    // changes posted towards an idle device (a stream that has just ended)
    // are applied, but only a start or a stop ends the wait.
    for (;;) {
        StreamControlMessage* m = control->pop();
        if (!m) continue;
        if (m->flags & (STREAM_START | STREAM_STOP)) return m;
        std::lock_guard<std::recursive_timed_mutex> lock(m_deviceLock);
        if ((m->flags & STREAM_SET_FREQUENCY) && m->frequency != 0 &&
            SoapySDRDevice_setFrequency(m_device, SOAPY_SDR_RX, 0, static_cast<double>(m->frequency), nullptr) == 0)
            m_rxCenterFreq = static_cast<int64_t>(m->frequency);
        else if (m->flags & STREAM_SET_GAIN) {
            m_rxGain = m->gain;
            SoapySDRDevice_setGain(m_device, SOAPY_SDR_RX, 0, m->gain);
        }
        free_stream_control_message(m);
    }
}

void SoapyRadio::applyStart(const StreamControlMessage* first) {
    readBackTuning();
    if (!(first->flags & STREAM_START)) return;
    bool rateApplied = false;
    if (first->sampleRate != 0 && first->sampleRate != m_rxSampleRate.load() &&
        SoapySDRDevice_setSampleRate(m_device, SOAPY_SDR_RX, 0, static_cast<double>(first->sampleRate)) == 0) {
        m_rxSampleRate = first->sampleRate;
        SoapySDRDevice_setBandwidth(m_device, SOAPY_SDR_RX, 0, static_cast<double>(first->sampleRate));
        rateApplied = true;
    }
    if (first->frequency != 0 &&
        SoapySDRDevice_setFrequency(m_device, SOAPY_SDR_RX, 0, static_cast<double>(first->frequency), nullptr) == 0)
        m_rxCenterFreq = static_cast<int64_t>(first->frequency);
    if (!rateApplied) m_rxSampleRate = static_cast<uint64_t>(SoapySDRDevice_getSampleRate(m_device, SOAPY_SDR_RX, 0));
}

bool SoapyRadio::streamTo(CpxSampleQueue* data, StreamControlQueue* control, bool* started) {
    if (started) *started = false;
    if (!m_device || !data || !control) return false;
    StreamControlMessage* first = waitFirstMessage(control);
    if (started) *started = (first->flags & STREAM_START) != 0;

    // Rate and frequency are applied under the device lock, so that a start
    // never retunes a capture in progress. The stream waits for whatever holds
    // the lock without a limit of its own: every other holder ends by itself
    // (a capture at its count or a stall of the device, a setter at once) and
    // none of them waits for the stream.
    DeviceLock deviceLock(m_deviceLock);
    applyStart(first);
    if (first->flags & STREAM_STOP) {
        free_stream_control_message(first);
        diag_out("%s() ending\n", FN);
        setActiveControl(nullptr);
        return true;
    }

    StreamSession session(this, control);
    if (!session.started()) {
        diag_err("%s() : the stream's control thread could not be started\n", FN);
        free_stream_control_message(first);
        return false;
    }
    const uint64_t rate = m_rxSampleRate.load();
    const uint64_t chunk = choose_chunk(rate);
    m_readChunk = chunk;

    SoapyStream stream(m_device, SOAPY_SDR_RX, SOAPY_SDR_CF32);
    if (!stream.isOpen()) {
        diag_err("%s() Soapy Error : %s\n", FN, SoapyStream::lastError());
        free_stream_control_message(first);
        return false;
    }
    if (SoapySDRDevice_setGainMode(m_device, SOAPY_SDR_RX, 0, false) != 0) {
        diag_err("%s Could not set automatic gain off on device\n", FN);
    }
    SoapySDRDevice_setGain(m_device, SOAPY_SDR_RX, 0, m_rxGain.load());

    uint64_t l = first->blockLength != 0 ? first->blockLength : first->sampleRate / 32;
    uint32_t length = static_cast<uint32_t>(l);
    const uint32_t blockLength = static_cast<uint32_t>(std::max<uint64_t>(1, length / chunk) * chunk);
    free_stream_control_message(first);

    if (!stream.activate()) {
        diag_err("%s() Soapy Error : %s\n", FN, SoapyStream::lastError());
        diag_out("%s() ending\n", FN);
        return false;
    }
    runStreamLoop(stream, data, session.record(), chunk, blockLength, rate);
    return true;
}

void SoapyRadio::runStreamLoop(SoapyStream& stream, CpxSampleQueue* data, RadioControlTT& t, uint64_t chunk,
                               uint32_t blockLength, uint64_t rate) {
    TYPECPX* buffer = static_cast<TYPECPX*>(stream.scratch(sizeof(TYPECPX) * chunk));
    CpxBlockPtr block(begin_stream_block(blockLength, m_rxCenterFreq.load(), rate));
    uint64_t overflows = 0, timeouts = 0;
    int consecutiveTimeouts = 0;
    // A hub that takes no blocks for a while: told once, then counted until it takes one again.
    RepeatLimiter fullRepeats(RepeatLimiter::Stream::Out);
    while (buffer && block && !t.stopStream) {
        int got = stream.read(buffer, chunk);
        if (got > 0) {
            consecutiveTimeouts = 0;
            m_rxCenterFreq = t.currentFrequency.load();
            uint32_t n = static_cast<uint32_t>(got);
            if (block->capacity - block->length < n) {
                block->timestamp = nowMs();
                zero_unfilled_samples(block.get());
                if (data->tryPush(block.get())) {
                    fullRepeats.end();
                    block.release();
                    block.reset(begin_stream_block(blockLength, t.currentFrequency.load(), rate));
                    if (!block) break;
                } else {
                    fullRepeats.tellf("%s warning outqueue %s is full\n", FN, data->getName().c_str());
                    block->length = 0;
                }
            }
            n = std::min(n, block->capacity - block->length);
            memcpy(block->cpx() + block->length, buffer, sizeof(TYPECPX) * n);
            block->length += n;
        } else if (got == SOAPY_SDR_OVERFLOW) {
            // Samples were lost in the device; the stream goes on.
            overflows++;
            diag_err("%s() Soapy overflow (%llu so far)\n", FN, static_cast<unsigned long long>(overflows));
        } else if (got == SOAPY_SDR_TIMEOUT && ++consecutiveTimeouts < kMaxConsecutiveTimeouts) {
            timeouts++;
            diag_err("%s() Soapy read time-out (%llu so far)\n", FN, static_cast<unsigned long long>(timeouts));
        } else if (got < 0) {
            diag_err("%s() Soapy Error : %s\n", FN, SoapyStream::errorText(got));
            break;
        }
    }
    // What was read before the stop or the failure goes in a last block,
    // shorter when the stream ended inside it. The hub's end follows it.
    if (block && block->length > 0) {
        block->timestamp = nowMs();
        zero_unfilled_samples(block.get());
        if (data->pushFor(block.get(), kLastBlockWaitMs)) {
            fullRepeats.end();
            block.release();
        } else {
            fullRepeats.tellf("%s warning outqueue %s is full\n", FN, data->getName().c_str());
        }
    }
}
