/*
 * Opens a SoapySDR device for reception, reads its identity, ranges and native sample format, then
 * either joins a device already in the registry (closing its own handle) or picks a default rate
 * and gain, applies "key=value" settings and registers itself. The setters take the device lock
 * when no stream runs and act on the hardware directly. When a stream holds that lock, frequency
 * and gain go as messages to the stream's control queue and the rate setter refuses. Each capture
 * (float block, single CS16 block, stepped CS16 captures into a queue) takes the device lock,
 * reads back the tuning, marks the device busy around a SoapyStream that fills the block, and
 * clears the mark. The transmit gain range is read from the device on first use.
 */
#include "radio/soapyradio.h"

#include <SoapySDR/Formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/diag.h"
#include "base/numbers.h"
#include "radio/capturepolicy.h"
#include "radio/radiodevicefactory.h"
#include "radio/soapydevices.h"
#include "radio/soapystream.h"
#include "radio/streamcontrol.h"

namespace {

// Prefixes for diagnostic lines, so that each report names the operation it came from.
const char* const kCtorName = "SoapyRadio::SoapyRadio(char*, char*, char*)";
const char* const kMultiName = "virtual bool SoapyRadio::multiCaptureCS16(CS16SampleQueue*, tune_request*, int)";
const char* const kSingleName = "virtual CS16Block* SoapyRadio::captureCS16(tune_request, CS16Block*)";
const char* const kSetFreqName = "virtual int SoapyRadio::setRxCenterFreq(int64_t)";

// A setter waits this long at most for room in a running stream's control
// queue, in slices of kControlPostSliceMs.
constexpr int64_t kControlPostMs = 5000;
// With a 5000 ms limit and 5 ms slices, a setter makes roughly a thousand push attempts before it
// gives up.
constexpr int64_t kControlPostSliceMs = 5;
// A capture's push into a full queue asks the stop test between slices of this.
constexpr int64_t kQueuePushSliceMs = 50;

// Only an exact match counts, and a null name never matches; open() uses a match to force the
// native offset to 127.
bool is_rtl_tuner(const char* hw) {
    static const char* const names[] = {"E4000", "FC0012", "FC0013", "FC2580", "R820T", "R828D"};
    for (const char* n : names)
        if (hw && strcmp(hw, n) == 0) return true;
    return false;
}

}  // namespace

// ---- opening ---------------------------------------------------------------

SoapyRadio::SoapyRadio(const char* query, const char* settings, const char* name) {
    // When the device cannot be made, m_device stays null and every later call returns early
    // through its null test.
    open(query, settings, name);
}

SoapyRadio::~SoapyRadio() {
    // The handle is left to the process end; only the object goes.
    m_device = nullptr;
    delete m_soapyQueue;
    delete m_txQueue;
}

// Used both when another registered object takes this device's place and when registration loses a
// race; afterwards isValid() is false.
void SoapyRadio::dropHandle() {
    SoapyDevices::unmake(m_device);
    m_device = nullptr;
}

// The order matters: the identity must be read before the registry test, because an empty name
// falls back to the hardware name. Probing, settings and registration happen only when no matching
// device is registered yet.
void SoapyRadio::open(const char* query, const char* settings, const char* name) {
    m_device = SoapyDevices::make(query);
    if (!m_device) return;

    m_txSampleRate = 0;
    m_txCenterFreq = 0;
    m_txGain = -1.0f;
    m_txBlockLength = 0;
    m_minTxGain = -1.0;
    m_maxTxGain = 0.0;
    m_minTxSampleRate = 0;
    m_txConfig.stop = true;
    m_txConfig.running = false;

    readIdentity();
    // The registry key this opening asks for when it was given a name: the
    // name itself, or the hardware name for an empty one.
    const char* nameKey = nullptr;
    // Examples: a null name gives a null key, so only the identity key is tested; "" gives the
    // hardware name; "rx1" gives "rx1".
    if (name) nameKey = name[0] ? name : (m_hardwareName ? m_hardwareName : "");
    if (joinRegistered(nameKey)) return;

    reportRanges();
    chooseDefaultSampleRate();
    reportBandwidth();
    readNativeFormat();
    applyGainDefaults();
    if (settings) applySettings(settings);
    registerSelf(nameKey);
}

void SoapyRadio::readIdentity() {
    // The hardware key is copied into a 64-byte buffer, and snprintf cuts longer keys to 63
    // characters; the library's string is freed straight after.
    char* hw = SoapySDRDevice_getHardwareKey(m_device);
    m_hardwareName = static_cast<char*>(calloc(64, 1));
    if (m_hardwareName) snprintf(m_hardwareName, 64, "%s", hw ? hw : "");
    free(hw);

    SoapySDRKwargs info = SoapySDRDevice_getHardwareInfo(m_device);
    for (size_t i = 0; i < info.size; i++) {
        fprintf(stderr, "%s=%s ", info.keys[i], info.vals[i]);
        // Either key gives the serial, and a later match replaces an earlier one; a device that
        // reports neither gets "0001".
        if (strcmp(info.keys[i], "serial") == 0 || strcmp(info.keys[i], "boardSerialNumber") == 0) {
            free(m_serial);
            m_serial = strdup(info.vals[i]);
        }
    }
    diag_err("\n");
    SoapySDRKwargs_clear(&info);
    if (!m_serial) m_serial = strdup("0001");
}

// The name key is tested first, and on a hit this object's key is replaced by it, so the caller's
// lookup under that name finds the registered device. Only after that is the identity key tested.
bool SoapyRadio::joinRegistered(const char* nameKey) {
    // A device already open under the same identity (or under the name asked
    // for) is the one the caller gets: this handle is closed at once.
    RadioDeviceFactory& registry = RadioDeviceFactory::instance();
    if (nameKey && registry.findDevice(nameKey)) {
        replaceKey(nameKey);
        dropHandle();
        return true;
    }
    if (registry.findDevice(getKey())) {
        dropHandle();
        return true;
    }
    return false;
}

void SoapyRadio::reportRanges() {
    SoapySDRRange gains = SoapySDRDevice_getGainRange(m_device, SOAPY_SDR_RX, 0);
    m_minGain = gains.minimum;
    m_maxGain = gains.maximum;

    size_t n = 0;
    char** freqNames = SoapySDRDevice_listFrequencies(m_device, SOAPY_SDR_RX, 0, &n);
    fprintf(stdout, "Found %zu frequencies: ", n);
    for (size_t i = 0; i < n; i++) fprintf(stdout, "%s ", freqNames[i]);
    diag_out("\n");
    SoapySDRStrings_clear(&freqNames, n);

    // The extremes are folded over all ranges. For example, a single range of 24e6 to 1.7e9 gives
    // min 24000000 and max 1700000000. With no ranges reported, min stays 1e9 and max stays 0.
    m_minRxFreq = 1000000000;
    m_maxRxFreq = 0;
    SoapySDRRange* ranges = SoapySDRDevice_getFrequencyRange(m_device, SOAPY_SDR_RX, 0, &n);
    fprintf(stdout, "Found %zu frequency range(s): ", n);
    for (size_t i = 0; i < n; i++) {
        fprintf(stdout, "%.0f - %.0f (step %.0f) ", ranges[i].minimum, ranges[i].maximum, ranges[i].step);
        m_minRxFreq = std::min(m_minRxFreq, static_cast<int64_t>(ranges[i].minimum));
        m_maxRxFreq = std::max(m_maxRxFreq, static_cast<int64_t>(ranges[i].maximum));
    }
    diag_out("\n");
    free(ranges);
}

void SoapyRadio::reportBandwidth() {
    size_t n = 0;
    SoapySDRRange* ranges = SoapySDRDevice_getBandwidthRange(m_device, SOAPY_SDR_RX, 0, &n);
    fprintf(stdout, "Found %zu bandwidth range(s): ", n);
    for (size_t i = 0; i < n; i++)
        fprintf(stdout, "%.0f - %.0f (step %.0f) ", ranges[i].minimum, ranges[i].maximum, ranges[i].step);
    fprintf(stdout, "\n");
    free(ranges);
    diag_out("Found current bandwidth %.0f\n", SoapySDRDevice_getBandwidth(m_device, SOAPY_SDR_RX, 0));
}

void SoapyRadio::readNativeFormat() {
    double fullScale = 0.0;
    char* format = SoapySDRDevice_getNativeStreamFormat(m_device, SOAPY_SDR_RX, 0, &fullScale);
    fprintf(stdout, "Found native stream format: %s (full scale: %.1f)\n", format ? format : "", fullScale);
    m_fullScale = fullScale;
    m_nativeOffset = 0.0;
    // A second format letter 'U' (as in "CU8") marks unsigned samples, centred at fullScale - 1; a
    // full scale of 128 gives an offset of 127. The tuner names listed above force 127 whatever
    // the format says.
    if (format && format[0] && format[1] == 'U') m_nativeOffset = m_fullScale - 1.0;
    if (is_rtl_tuner(m_hardwareName)) m_nativeOffset = 127.0;
    free(format);
    diag_out("Using convertion factors : (native-%f)/%f \n", m_nativeOffset, m_fullScale);
    // The same full scale is handed to the transmit side.
    m_txConfig.fullScale = static_cast<float>(m_fullScale);
}

void SoapyRadio::applyGainDefaults() {
    if (SoapySDRDevice_setGainMode(m_device, SOAPY_SDR_RX, 0, false) != 0) {
        diag_out("%s Could not set automatic gain off on device\n", kCtorName);
    }
    // The default gain is 80% of the top of the range; a maximum of 49.6 dB gives 39.68 dB.
    m_rxGain = 0.8 * m_maxGain;
    SoapySDRDevice_setGain(m_device, SOAPY_SDR_RX, 0, m_rxGain.load());
}

// The key is replaced by the name only while that name is still unused. Tuning is read back first,
// so the registered object carries what the device actually reports.
void SoapyRadio::registerSelf(const char* nameKey) {
    readBackTuning();
    RadioDeviceFactory& registry = RadioDeviceFactory::instance();
    if (nameKey && !registry.findDevice(nameKey)) replaceKey(nameKey);

    // Two openings of one device at the same moment may both get here; the
    // one that registers second hands its handle back and takes the first.
    std::shared_ptr<RadioDevice> registered = registry.addDevice(this, true);
    // addDevice returns the registered object; when that is another one, this object keeps no
    // handle and stays invalid.
    if (registered.get() != this) dropHandle();
}

void SoapyRadio::readBackTuning() {
    m_rxSampleRate = static_cast<uint64_t>(SoapySDRDevice_getSampleRate(m_device, SOAPY_SDR_RX, 0));
    m_rxCenterFreq = static_cast<int64_t>(SoapySDRDevice_getFrequency(m_device, SOAPY_SDR_RX, 0));
}

// The first range that fits wins. A fixed rate above 1 MHz is taken as it is, and fixed rates at
// or below 1 MHz are skipped. For a continuous range that spans 1 MHz, the rate steps up from 0
// until it reaches the range minimum or 1 MHz.
void SoapyRadio::chooseDefaultSampleRate() {
    uint64_t rate = 0;
    size_t n = 0;
    SoapySDRRange* ranges = SoapySDRDevice_getSampleRateRange(m_device, SOAPY_SDR_RX, 0, &n);
    fprintf(stdout, "Found %zu sample rate range(s): ", n);
    for (size_t i = 0; i < n; i++) {
        const SoapySDRRange& r = ranges[i];
        if (r.minimum == r.maximum) {
            fprintf(stdout, "%.0f ", r.minimum);
            if (r.minimum > 1000000.0) {
                rate = static_cast<uint64_t>(r.minimum);
                break;
            }
            continue;
        }
        diag_out("%.0f - %.0f (step %.0f) ", r.minimum, r.maximum, r.step);
        if (r.minimum <= 1000000.0 && r.maximum > 1000000.0) {
            // A step below 1 counts as 1 MHz. Example: range 225001–3.2e6 with step 0 goes from 0
            // to 1000000 and stops; range 250000–2.4e6 with step 250000 stops at 250000, already
            // at the minimum.
            const double step = r.step < 1.0 ? 1000000.0 : r.step;
            while (static_cast<double>(rate) < r.minimum && rate < 1000000)
                rate = static_cast<uint64_t>(static_cast<double>(rate) + step);
            break;
        }
    }
    diag_out("\n");
    free(ranges);
    // When no range fits, the rate stays 0, and 0 is what the device is asked for. The bandwidth
    // is set equal to the rate.
    m_rxSampleRate = rate;
    SoapySDRDevice_setSampleRate(m_device, SOAPY_SDR_RX, 0, static_cast<double>(rate));
    SoapySDRDevice_setBandwidth(m_device, SOAPY_SDR_RX, 0, static_cast<double>(rate));
}

// Each key is applied on its own: "antenna" and "bandwidth" map to their calls, and any other key
// goes to writeSetting. A failure is warned about and the next key still runs.
void SoapyRadio::applySettings(const char* settings) {
    SoapySDRKwargs args = SoapySDRKwargs_fromString(settings);
    for (size_t i = 0; i < args.size; i++) {
        const char* key = args.keys[i];
        const char* value = args.vals[i];
        diag_out("Setting %s to %s\n", key, value);
        if (strcmp(key, "antenna") == 0) {
            if (SoapySDRDevice_setAntenna(m_device, SOAPY_SDR_RX, 0, value) != 0) {
                diag_out("WARNING: Antenna setting failed: %s\n", SoapyStream::lastError());
            }
        } else if (strcmp(key, "bandwidth") == 0) {
            // A malformed value is reported and the setting skipped.
            bool ok = false;
            uint32_t bw = parseNumberArgumentChecked(value, "-t bandwidth= ", &ok);
            fflush(stderr);
            if (!ok) continue;
            if (SoapySDRDevice_setBandwidth(m_device, SOAPY_SDR_RX, 0, static_cast<double>(bw)) != 0) {
                diag_out("WARNING: Bandwidth setting failed: %s\n", SoapyStream::lastError());
            }
        } else {
            if (SoapySDRDevice_writeSetting(m_device, key, value) != 0) {
                diag_out("WARNING: sdr setting failed: %s\n", SoapyStream::lastError());
            }
        }
    }
    SoapySDRKwargs_clear(&args);
}

// ---- settings --------------------------------------------------------------

int SoapyRadio::postToStream(StreamControlMessage* msg) {
    // A null message counts as "not taken" (0), not as "no stream" (-1), so lockOrPost does not
    // loop on it.
    if (!msg) return 0;
    // "Streaming" is tested and the message posted under one lock, which the
    // stream loop takes to set and clear activeControl. A full queue is
    // waited for in short slices, each under the lock, so that the stream
    // loop (one of the queue's readers) is never kept from that lock.
    const int64_t end = steadyMs() + kControlPostMs;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_streamPostLock);
            StreamControlQueue* control = m_activeControl.load();
            // No stream is running. The message is freed, and -1 tells lockOrPost to try the
            // device lock again.
            if (!control) {
                free_stream_control_message(msg);
                return -1;
            }
            // On success the message is left to the queue and is not freed here; each push waits
            // at most 5 ms while the lock is held.
            if (control->pushFor(msg, kControlPostSliceMs)) return 1;
        }
        // The deadline is checked with the lock released, so a timed-out post frees the message
        // itself and reports 0.
        if (steadyMs() >= end) {
            free_stream_control_message(msg);
            return 0;
        }
    }
}

// The setters decide under the device lock: when they get it, no stream runs
// and they act on the device; when a stream holds it, they post to the
// stream's control queue (or, for the rate, refuse). They never wait for the
// stream's end.
namespace {
// yieldToStream makes acquireDevice answer Streaming instead of waiting while a stream holds the
// lock; lockOrPost relies on that answer.
DeviceWait setter_wait() {
    DeviceWait w;
    w.yieldToStream = true;
    return w;
}
}  // namespace

// A running stream makes this return false, since no message exists for the rate. Asking for the
// rate already stored succeeds without touching the device. The bandwidth follows the rate, and
// its result is ignored.
bool SoapyRadio::setRxSampleRate(uint64_t rate) {
    if (!m_device) return false;
    DeviceLock lock;
    if (acquireDevice(lock, "setRxSampleRate", setter_wait()) != DeviceAccess::Granted) return false;
    if (rate == m_rxSampleRate.load()) return true;
    if (SoapySDRDevice_setSampleRate(m_device, SOAPY_SDR_RX, 0, static_cast<double>(rate)) != 0) {
        diag_err("WARNING: set Rx samplerate failed: %s\n", SoapyStream::lastError());
        return false;
    }
    m_rxSampleRate = rate;
    SoapySDRDevice_setBandwidth(m_device, SOAPY_SDR_RX, 0, static_cast<double>(rate));
    return true;
}

// A Granted answer leaves the lock held in `lock` for the caller, and any answer other than
// Streaming gives 0. When make() returns null, the post reports 0.
int SoapyRadio::lockOrPost(DeviceLock& lock, const char* caller, const std::function<StreamControlMessage*()>& make) {
    for (;;) {
        const DeviceAccess access = acquireDevice(lock, caller, setter_wait());
        if (access == DeviceAccess::Granted) return -1;
        if (access != DeviceAccess::Streaming) return 0;
        const int posted = postToStream(make());
        // A -1 from postToStream means the stream ended between the lock test and the post, so the
        // loop tries the lock again.
        if (posted >= 0) return posted;
        // The stream ended between the two tests: the lock is free soon.
    }
}

int SoapyRadio::setRxCenterFreq(int64_t frequency) {
    // Zero and negative frequencies are refused with 0.
    if (frequency < 1 || !m_device) return 0;
    DeviceLock lock;
    const int posted = lockOrPost(lock, "setRxCenterFreq", [frequency] {
        StreamControlMessage* msg = new_stream_control_message(STREAM_SET_FREQUENCY);
        if (msg) msg->frequency = static_cast<uint64_t>(frequency);
        return msg;
    });
    // A posted 1 means only that the stream's queue took the message. m_rxCenterFreq is not
    // updated here; the stream loop copies the control record's frequency into it.
    if (posted >= 0) return posted;
    if (SoapySDRDevice_setFrequency(m_device, SOAPY_SDR_RX, 0, static_cast<double>(frequency), nullptr) != 0) {
        diag_err("%s() Error setting Soapy RX freq\n", kSetFreqName);
        return 0;
    }
    m_rxCenterFreq = frequency;
    return 1;
}

double SoapyRadio::setGain(int stage, double db) {
    if (!m_device) return 0.0;
    DeviceLock lock;
    const int posted = lockOrPost(lock, "setGain", [stage, db] {
        StreamControlMessage* msg = new_stream_control_message(STREAM_SET_GAIN);
        if (msg) {
            msg->gainStage = stage;
            msg->gain = db;
        }
        return msg;
    });
    // The post result is mapped to 1.0 or 0.0, not to a gain. On the direct path, db is stored
    // before the device call, whose result is ignored, so the return is always db.
    if (posted >= 0) return posted ? 1.0 : 0.0;
    m_rxGain = db;
    SoapySDRDevice_setGain(m_device, SOAPY_SDR_RX, 0, db);
    return m_rxGain.load();
}

// ---- captures --------------------------------------------------------------

CpxBlock* SoapyRadio::capture(uint32_t count, const StopPredicate& stop) {
    // Counts above the policy limit are refused. A count of 0 gives a block with no sample buffer.
    if (!m_device || count > CapturePolicy::maxCaptureSamples()) return nullptr;
    CpxBlock* block = static_cast<CpxBlock*>(calloc(1, sizeof(CpxBlock)));
    if (!block) return nullptr;
    if (count > 0) {
        block->samples = alloc_sample_buffer(sizeof(TYPECPX) * static_cast<size_t>(count));
        if (!block->samples) {
            free(block);
            return nullptr;
        }
    }
    DeviceLock lock;
    if (acquireDevice(lock, "capture") != DeviceAccess::Granted) {
        free_cpx_block(block);
        return nullptr;
    }
    // Read back under the lock: no other holder retunes meanwhile.
    readBackTuning();
    block->channels = 1;
    block->floatdata = 1;
    block->capacity = count;
    block->sampleRate = m_rxSampleRate.load();
    block->centerFrequency = m_rxCenterFreq.load();
    block->timestamp = nowMs();
    block->fullScale = 1.0f;
    // The busy mark covers only the read; the block is freed if no stream could be opened.
    setBusy(1);
    const bool opened = readInto(block, count, stop);
    setBusy(0);
    if (!opened) {
        free_cpx_block(block);
        return nullptr;
    }
    return block;
}

// Only a stream that cannot be opened gives false. An activation failure still returns true, and
// the caller then gets a block whose length is left as calloc set it, 0. The stored gain is
// applied again before reading, and the read chunk follows the stream's MTU.
bool SoapyRadio::readInto(CpxBlock* block, uint32_t count, const StopPredicate& stop) {
    SoapyStream stream(m_device, SOAPY_SDR_RX, SOAPY_SDR_CF32);
    if (!stream.isOpen()) return false;
    SoapySDRDevice_setGain(m_device, SOAPY_SDR_RX, 0, m_rxGain.load());
    m_readChunk = stream.mtu();
    CapturePolicy::stampGps(block);
    if (!stream.activate()) {
        diag_err("%s() : Stream activation error\n", "capture");
        return true;
    }
    void* buffer = stream.scratch(sizeof(TYPECPX) * m_readChunk);
    // Without a scratch buffer the block is returned unfilled.
    if (buffer)
        block->length = static_cast<uint32_t>(
            stream.fill({block->samples, sizeof(TYPECPX), block->length, count}, count, m_readChunk, buffer, "capture",
                        nullptr, stop));
    return true;
}

// A zero rate or frequency keeps the current one. A failed rate call leaves the stored rate
// different from the request, which the second test turns into false; a failed frequency call
// returns false before the stored value changes.
bool SoapyRadio::tuneStep(const tune_request& step, const char* fn) {
    if (step.sampleRate != 0 && step.sampleRate != m_rxSampleRate.load()) {
        if (SoapySDRDevice_setSampleRate(m_device, SOAPY_SDR_RX, 0, static_cast<double>(step.sampleRate)) == 0) {
            m_rxSampleRate = step.sampleRate;
            SoapySDRDevice_setBandwidth(m_device, SOAPY_SDR_RX, 0, static_cast<double>(step.sampleRate));
        }
        if (m_rxSampleRate.load() != step.sampleRate) {
            diag_out("Failed to set samplerate = %lld\n", static_cast<long long>(step.sampleRate));
            return false;
        }
    }
    if (step.frequency != 0) {
        if (SoapySDRDevice_setFrequency(m_device, SOAPY_SDR_RX, 0, static_cast<double>(step.frequency), nullptr) !=
            0) {
            diag_out("%s() : Failed to set frequency = %ld \n", fn, static_cast<long>(step.frequency));
            return false;
        }
        m_rxCenterFreq = static_cast<int64_t>(step.frequency);
    }
    return true;
}

bool SoapyRadio::multiCaptureCS16(CS16SampleQueue* queue, tune_request* steps, int count,
                                  const StopPredicate& stop) {
    // A null step array is accepted only with a count of 0, which still takes the lock and opens a
    // stream before returning true.
    if (!m_device || !queue || (!steps && count > 0)) return false;
    DeviceLock lock;
    if (acquireDevice(lock, "multiCaptureCS16") != DeviceAccess::Granted) return false;
    readBackTuning();
    setBusy(1);
    const bool ok = captureSteps(queue, steps, count, stop);
    setBusy(0);
    return ok;
}

bool SoapyRadio::captureSteps(CS16SampleQueue* queue, tune_request* steps, int count, const StopPredicate& stop) {
    SoapyStream stream(m_device, SOAPY_SDR_RX, SOAPY_SDR_CS16);
    if (!stream.isOpen()) return false;
    m_readChunk = stream.mtu();
    void* buffer = stream.scratch(4 * m_readChunk);
    if (!buffer) return false;
    // Every block stays in the queue until the caller drains it, so the
    // samples of the whole call count against one capture's limit.
    const uint64_t limitPairs = CapturePolicy::maxCaptureSamples() * 2;
    uint64_t heldPairs = 0;
    bool stalled = false;

    // The loop ends at the count, on a stop, or after the block during which the stream stalled.
    // Steps whose valid field is not 1 are skipped without a block.
    for (int s = 0; !stalled && s < count && !(stop && stop()); s++) {
        const tune_request& step = steps[s];
        if (step.valid != 1) continue;
        // Whole transfer units, one more than needed; a count beyond the
        // limit is refused before the rounding could wrap around.
        const bool bounded = step.samples < limitPairs;
        // Example: 10000 samples with a 4096 chunk give (2 + 1) * 4096 = 12288; exactly 8192
        // samples also give 12288.
        const uint64_t capacity = bounded ? (step.samples / m_readChunk + 1) * m_readChunk : step.samples;
        CS16BlockPtr block;
        // A step that would take the running total past the limit gets no block and ends the call
        // with false. Blocks already pushed stay in the queue.
        if (bounded && capacity <= UINT32_MAX && heldPairs + capacity <= limitPairs)
            block.reset(new_cs16_block(static_cast<uint32_t>(capacity)));
        if (!block) {
            diag_err("%s : Cannot alloc %llu samples.\n", kMultiName, static_cast<unsigned long long>(capacity));
            return false;
        }
        heldPairs += capacity;
        block->fullScale = static_cast<float>(m_fullScale);
        block->dcOffset = static_cast<float>(m_nativeOffset);
        // A step that cannot be tuned ends the call; its block never reaches the queue.
        if (!tuneStep(step, kMultiName)) return false;
        block->centerFrequency = m_rxCenterFreq.load();
        block->sampleRate = m_rxSampleRate.load();
        block->timestamp = nowMs();

        // The stream is activated once, at the first valid step, and stays active while later
        // steps retune.
        if (!stream.isActive() && !stream.activate()) {
            diag_out("%s() : Failed to start streaming\n", kMultiName);
            return false;
        }
        // At most capacity - 1 samples are read. `stalled` is set by fill and ends the loop after
        // this block is queued.
        block->length = static_cast<uint32_t>(stream.fill({block->samples, 4, block->length, block->capacity},
                                                          block->capacity - 1, m_readChunk, buffer,
                                                          "multiCaptureCS16", &stalled, stop));
        // The queue is the caller's: while it is full the push waits in
        // slices that ask the stop test, and a stop drops the block.
        while (!queue->pushFor(block.get(), kQueuePushSliceMs)) {
            if (stop && stop()) return true;
        }
        // Once pushed, the block belongs to the queue and must not be freed here.
        block.release();
    }
    return true;
}

CS16Block* SoapyRadio::captureCS16(tune_request step, CS16Block* given) {
    if (!m_device) return nullptr;
    DeviceLock lock;
    if (acquireDevice(lock, "captureCS16") != DeviceAccess::Granted) return nullptr;
    readBackTuning();
    SoapyStream stream(m_device, SOAPY_SDR_RX, SOAPY_SDR_CS16);
    if (!stream.isOpen()) return nullptr;
    m_readChunk = stream.mtu();

    // A block made here is freed on failure; a given one stays the caller's.
    CS16BlockPtr made;
    uint64_t target;
    if (given) {
        // A given block is filled to whole chunks only. Capacity 10000 with chunk 4096 gives 8192;
        // a capacity below one chunk gives 0, and then nothing is read.
        target = m_readChunk * (given->capacity / m_readChunk);
    } else {
        // Example: 10000 samples with chunk 4096 give 8193. The block is made only while that
        // stays within both uint32 and twice the policy limit.
        target = m_readChunk * (step.samples / m_readChunk) + 1;
        if (target <= UINT32_MAX && target <= CapturePolicy::maxCaptureSamples() * 2)
            made.reset(new_cs16_block(static_cast<uint32_t>(target)));
        if (!made) {
            diag_err("%s : Cannot alloc %ld samples.\n", kSingleName, static_cast<long>(step.samples));
            return nullptr;
        }
    }
    CS16Block* block = given ? given : made.get();
    block->fullScale = static_cast<float>(m_fullScale);
    block->dcOffset = static_cast<float>(m_nativeOffset);
    // On a tuning failure a block made here is freed and a given one is left to the caller, with
    // its scale and offset already written.
    if (!tuneStep(step, kSingleName)) return nullptr;
    SoapySDRDevice_setGain(m_device, SOAPY_SDR_RX, 0, m_rxGain.load());
    block->centerFrequency = m_rxCenterFreq.load();
    block->sampleRate = m_rxSampleRate.load();
    block->timestamp = nowMs();
    // From here the block is returned even if activation fails, carrying the tuning but no new
    // samples.
    made.release();
    if (!stream.activate()) return block;
    // The fill reads at most room - 1 samples, room being the smaller of the target and the
    // block's capacity.
    const uint64_t room = std::min<uint64_t>(target, block->capacity);
    if (block->samples && room > 0)
        block->length = static_cast<uint32_t>(
            stream.fill({block->samples, 4, block->length, room}, room - 1, m_readChunk, nullptr, "captureCS16"));
    return block;
}

// ---- streaming and transmission --------------------------------------------

// The stream loop is in soapyradio_stream.cpp.

bool SoapyRadio::hasTX() {
    return m_device && SoapySDRDevice_getNumChannels(m_device, SOAPY_SDR_TX) > 0;
}

// txOn, txQueueAddBlock and txOff are in soapyradio_tx.cpp.

void SoapyRadio::readTxGainRange() {
    // A minimum of -1.0, set by open(), marks the range as not read yet, so the device is asked
    // only once.
    if (!m_device || m_minTxGain != -1.0) return;
    SoapySDRRange r = SoapySDRDevice_getGainRange(m_device, SOAPY_SDR_TX, 0);
    m_minTxGain = r.minimum;
    m_maxTxGain = r.maximum;
}

// The range is read before the first TX gain change, and m_txGain changes only when the device
// accepts the gain.
bool SoapyRadio::setTxGain(double db) {
    if (!hasTX()) return false;
    readTxGainRange();
    if (SoapySDRDevice_setGain(m_device, SOAPY_SDR_TX, 0, db) != 0) return false;
    m_txGain = static_cast<float>(db);
    return true;
}

// With no device, these return the unread values, -1.0 and 0.0.
double SoapyRadio::getMinTxGain() {
    readTxGainRange();
    return m_minTxGain;
}

double SoapyRadio::getMaxTxGain() {
    readTxGainRange();
    return m_maxTxGain;
}
