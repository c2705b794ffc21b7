// A radio device driven through SoapySDR (channel 0 of each direction).
#pragma once
#include <SoapySDR/Device.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "radio/radiodevice.h"
#include "radio/txupsampler.h"

struct RadioControlTT;
class SoapyStream;

constexpr uint32_t SOAPY_IO_LENGTH = 131072;

class SoapyRadio : public RadioDevice {
public:
    // Opens the device of the query, applies the settings ("key=value,...")
    // and registers it. `name` (or null) names the device in the registry.
    SoapyRadio(const char* query, const char* settings, const char* name);
    ~SoapyRadio() override;

    bool isValid() override { return m_device != nullptr; }
    int64_t getMinRxFreq() override { return m_minRxFreq; }
    int64_t getMaxRxFreq() override { return m_maxRxFreq; }
    double getMinGain(int stage) override { return m_minGain; }
    double getMaxGain(int stage) override { return m_maxGain; }
    double setGain(int stage, double db) override;
    double getGain() override { return m_device ? m_rxGain.load() : 0.0; }
    bool setRxSampleRate(uint64_t rate) override;
    int setRxCenterFreq(int64_t frequency) override;
    CpxBlock* capture(uint32_t count, const StopPredicate& stop = StopPredicate()) override;
    CpxBlock* captureAllChannels(uint32_t count) override { return nullptr; }
    CS16Block* captureCS16(tune_request step, CS16Block* block) override;
    bool multiCaptureCS16(CS16SampleQueue* queue, tune_request* steps, int count,
                          const StopPredicate& stop = StopPredicate()) override;
    void* captureReserved() override { return nullptr; }
    bool streamTo(CpxSampleQueue* data, StreamControlQueue* control, bool* started = nullptr) override;
    bool hasTX() override;
    int getMinTxSampleRate() override;
    bool txOn(int64_t frequency, int minSampleRate) override;
    bool txQueueAddBlock(CpxBlock* block) override;
    bool txOff() override;
    bool setTxGain(double db) override;
    double getTxGain() override { return m_txGain; }
    double getMinTxGain() override;
    double getMaxTxGain() override;

    double getNativeOffset() const { return m_nativeOffset; }

private:
    class StreamSession;

    // Opening, in the order open() takes the steps.
    void open(const char* query, const char* settings, const char* name);
    void readIdentity();
    // True when a device of the same name or identity is registered already:
    // this handle is then closed, and the key names the one registered.
    bool joinRegistered(const char* nameKey);
    void reportRanges();
    void chooseDefaultSampleRate();
    void reportBandwidth();
    void readNativeFormat();
    void applyGainDefaults();
    void applySettings(const char* settings);
    void registerSelf(const char* nameKey);
    // Stores the rate and frequency that the device reports.
    void readBackTuning();
    // Applies the rate and frequency of a capture step; false (reported, with
    // `fn` in the frequency's line) when the device does not take them.
    bool tuneStep(const tune_request& step, const char* fn);
    // The stream of capture(): false when none could be set up.
    bool readInto(CpxBlock* block, uint32_t count, const StopPredicate& stop);
    // The stream of multiCaptureCS16(): false on the first step that fails.
    bool captureSteps(CS16SampleQueue* queue, tune_request* steps, int count, const StopPredicate& stop);
    // The stream loop's parts (soapyradio_stream.cpp).
    StreamControlMessage* waitFirstMessage(StreamControlQueue* control);
    void applyStart(const StreamControlMessage* first);
    void runStreamLoop(SoapyStream& stream, CpxSampleQueue* data, RadioControlTT& record, uint64_t chunk,
                       uint32_t blockLength, uint64_t rate);
    // Closes the handle: the device is then invalid.
    void dropHandle();
    void readTxGainRange();
    // Posts a control message to the running stream (taking it over): 1
    // posted, 0 the stream did not take it in time, -1 no stream runs.
    int postToStream(StreamControlMessage* msg);
    // The setters' decision: -1 with the device lock taken into `lock` (no
    // stream runs: act on the device), else the answer of posting the
    // message that `make` builds to the running stream (0 also when the
    // device stayed in use).
    int lockOrPost(DeviceLock& lock, const char* caller, const std::function<StreamControlMessage*()>& make);
    // Streaming and transmission (soapyradio_stream.cpp, soapyradio_tx.cpp).
    void setActiveControl(StreamControlQueue* control);
    void stopTxThreads();

    uint64_t m_readChunk = 0;
    SoapySDRDevice* m_device = nullptr;
    int64_t m_minRxFreq = 0;
    int64_t m_maxRxFreq = 0;
    double m_minGain = 0.0;
    double m_maxGain = 0.0;
    std::atomic<double> m_rxGain{0.0};
    double m_minTxGain = -1.0;
    double m_maxTxGain = 0.0;
    int32_t m_minTxSampleRate = 0;
    soapytx_thread_config m_txConfig;
    BlockingQueue<CS16Block>* m_soapyQueue = nullptr;
    CpxSampleQueue* m_txQueue = nullptr;
    // Guards the test of activeControl and the post of the setters.
    std::mutex m_streamPostLock;
};
