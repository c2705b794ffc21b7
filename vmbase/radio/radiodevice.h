// The interface behind every radio receiver (and transmitter), with the state
// all devices share: names and key, current rates and frequencies, the
// full-scale conversion of native samples, the busy word and the locks. What
// is made of a device's samples lives beside it (SubBandCapture, and the
// limits of CapturePolicy).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/stoppredicate.h"
#include "radio/tunerequest.h"
#include "sampledata/cpxblock.h"
#include "sampledata/samplefifo.h"
#include "sampledata/typecpx.h"

// The device lock as its holders keep it. It is recursive: a caller that
// decided under it (capture directly or through the stream) calls the
// device's own operations, which take it again.
using DeviceLock = std::unique_lock<std::recursive_timed_mutex>;

// How a caller waits for the device while another operation holds it. The
// wait is cut in slices; between them it looks at the caller's stop and at
// its time limit.
struct DeviceWait {
    // The caller's stop (a task being killed); empty: none.
    StopPredicate stopRequested;
    // For callers that can read the running stream instead: the wait ends as
    // soon as a stream holds the device.
    bool yieldToStream = false;
    // Captures of other callers end by themselves; a stream may hold the
    // device for ever, so every wait gives up in the end.
    int64_t limitMs = 10000;
};

enum class DeviceAccess {
    Granted,    // the lock is held
    Streaming,  // a stream holds the device (only when the caller yields to it)
    Stopped,    // the caller's stop came first
    TimedOut,   // still in use at the time limit (reported on standard error)
};

class RadioDevice {
public:
    RadioDevice();
    virtual ~RadioDevice();
    RadioDevice(const RadioDevice&) = delete;
    RadioDevice& operator=(const RadioDevice&) = delete;

    virtual bool isMultiChannel() { return false; }
    virtual int channelCount() { return isMultiChannel() ? 2 : 1; }
    virtual bool isValid() = 0;
    virtual bool isReady() { return true; }
    // "hardware:serial" unless the implementation named the device itself.
    virtual const char* getKey();
    virtual uint64_t* getAuxRecord() { return m_auxRecord; }
    virtual int64_t getMinRxFreq() = 0;
    virtual int64_t getMaxRxFreq() = 0;
    virtual int getGainStageCount() { return 1; }
    virtual double getMinGain(int stage) = 0;
    virtual double getMaxGain(int stage) = 0;
    virtual double setGain(int stage, double db) = 0;
    virtual double getGain() = 0;
    virtual bool setExternalClockRef(bool enable, float frequency) { return false; }
    virtual bool setRxSampleRate(uint64_t rate) = 0;
    // 1 done (or posted to the running stream), 0 refused.
    virtual int setRxCenterFreq(int64_t frequency) = 0;
    virtual float getFullScale() { return static_cast<float>(m_fullScale); }
    // New block owned by the caller, or null. Once `stop` answers true the
    // capture ends with the samples it has (a shorter block).
    virtual CpxBlock* capture(uint32_t count, const StopPredicate& stop = StopPredicate()) = 0;
    virtual CpxBlock* captureAllChannels(uint32_t count) = 0;
    virtual CS16Block* captureCS16(tune_request step, CS16Block* block) = 0;
    // One block per valid step; `stop` ends the steps early as it ends
    // capture(), and ends a wait for room in a full queue (dropping the block
    // that waits).
    virtual bool multiCaptureCS16(CS16SampleQueue* queue, tune_request* steps, int count,
                                  const StopPredicate& stop = StopPredicate()) {
        return false;
    }
    virtual void* captureReserved() = 0;
    // The stream loop: blocks into data until a stop arrives on control.
    // *started (when given) tells whether the loop took a start, and so
    // whether a stream ended (one that failed to begin included); a stop on
    // an idle device ends the call without one.
    virtual bool streamTo(CpxSampleQueue* data, StreamControlQueue* control, bool* started = nullptr) {
        if (started) *started = false;
        return false;
    }
    virtual bool hasTX() { return false; }
    virtual int getMinTxSampleRate() { return 0; }
    virtual bool txOn(int64_t frequency, int minSampleRate) { return false; }
    // Takes the block over in every case.
    virtual bool txQueueAddBlock(CpxBlock* block);
    virtual bool txOff() { return false; }
    virtual bool setTxGain(double db) { return false; }
    virtual double getTxGain() { return 0.0; }
    virtual double getMinTxGain() { return 0.0; }
    virtual double getMaxTxGain() { return 0.0; }

    const char* getHardwareName() const { return m_hardwareName; }
    const char* getSerial() const { return m_serial; }
    uint64_t getRxSampleRate() const { return m_rxSampleRate.load(); }
    int64_t getRxCenterFreq() const { return m_rxCenterFreq.load(); }
    bool isBusy();
    void setBusy(int value);
    // A stream holds the device and takes control messages (activeControl set).
    bool isStreaming() const { return m_activeControl.load() != nullptr; }

    // Takes the device lock into `lock`, waiting on the terms of `wait`; a
    // wait that times out is reported with the caller's name. Every path that
    // takes the device lock on behalf of a caller goes through here.
    DeviceAccess acquireDevice(DeviceLock& lock, const char* caller, const DeviceWait& wait = DeviceWait());

protected:
    // The text given becomes the key (a copy); the old key is freed. Only
    // before the device is registered.
    void replaceKey(const char* text);

    char* m_serial = nullptr;
    char* m_hardwareName = nullptr;
    std::atomic<uint64_t> m_rxSampleRate{0};
    std::atomic<int64_t> m_rxCenterFreq{0};
    uint32_t m_txSampleRate = 0;
    int64_t m_txCenterFreq = 0;
    float m_txGain = 0.0f;
    int32_t m_txBlockLength = 0;
    SampleFifo m_sampleFifo;
    std::atomic<char*> m_key{nullptr};
    std::mutex m_busyLock;
    int32_t m_busy = 0;
    // Held for the whole of every long operation on the device; taken before
    // the busy lock and before any queue lock.
    std::recursive_timed_mutex m_deviceLock;
    std::atomic<StreamControlQueue*> m_activeControl{nullptr};
    uint64_t m_auxRecord[3] = {0, 0, 0};
    double m_fullScale = 1.0;
    double m_nativeOffset = 0.0;
};
