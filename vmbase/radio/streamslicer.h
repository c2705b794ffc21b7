// The DDC bank: cuts narrow channels out of a radio's stream. It takes a port
// on the device's stream hub, feeds every block into an overlap-save channel
// bank on its own slicer thread, and hands each channel's output to that
// channel's queue.
//
// Lock order: channel registry, then a channel's bank access, then bankLock,
// then the engine's lock, then a queue's own lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "radio/ddcbankaccess.h"
#include "sampledata/cpxblock.h"

class OverlapSaveChannelBank;
class RadioDevice;
class SliceOuputQueue;
class StreamHubPort;

// The slicer thread's argument; part of the bank.
struct InputThread {
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    StreamHubPort* port = nullptr;
    CpxSampleQueue* input = nullptr;
    uint32_t blockSize = 0;
    uint32_t maxChunk = 0;
    OverlapSaveChannelBank* engine = nullptr;
    std::mutex* lock = nullptr;
    std::vector<SliceOuputQueue*>* channels = nullptr;
};

// What getChannels answers per channel.
struct DDCChannelDescriptor {
    std::string uuid;
    int32_t bandwidth;
    float offset;
    int32_t position;
};

class DDCBank : public DDCBankAccess {
public:
    static constexpr uint32_t kDefaultBlockSize = 131072;

    // A bank on the device's hub; taskTid is the creating task's id.
    DDCBank(int64_t taskTid, std::shared_ptr<RadioDevice> radio, int maxChannels, uint32_t blockSize);
    // A bank over an existing queue (no device, no port).
    DDCBank(int64_t taskTid, CpxSampleQueue* input, int maxChannels, uint32_t blockSize, float sampleRate);
    // Stops the slicer, asks the other tasks that own its channels to end,
    // releases every channel and leaves the hub.
    ~DDCBank() override;
    DDCBank(const DDCBank&) = delete;
    DDCBank& operator=(const DDCBank&) = delete;

    // The new channel (registered, stopped), or null when no slot is free or
    // the bandwidth is refused.
    std::shared_ptr<SliceOuputQueue> createChannel(float bandwidthHz, float offsetHz);
    bool startChannel(int index) override;
    bool stopChannel(int index) override;
    bool deleteChannel(int index);
    // Drops the channel of that engine index from the bank (the channel
    // object itself stays with its holders).
    void removeChannel(int index) override;
    void setChannelOffset(int index, float hz) override;
    float getChannelOffset(int index) override;
    int64_t getChannelCenterFrequency(int index) override;
    bool hasSpareChannel();
    std::vector<DDCChannelDescriptor> getChannels();
    bool shutdown();

    std::shared_ptr<RadioDevice> getDevice() const { return m_radio; }
    bool hasDevice() const { return m_radio != nullptr; }
    float getHalfBandwidth() const;
    int64_t getDeviceFrequency() const override;

    uint32_t getBlockSize() const { return m_blockSize; }
    uint32_t getMaxChunk() const { return m_maxChunk; }
    int64_t getTaskTid() const { return m_taskTid; }
    OverlapSaveChannelBank* getEngine() const { return m_engine; }
    bool isSlicerRunning() const { return m_input.running.load(); }
    // Slicer threads started over the bank's life.
    int getSlicerStarts() const { return m_slicerStarts.load(); }
    StreamHubPort* getPort() const { return m_port; }

private:
    void makeEngine(int maxChannels, float rate);

    int64_t m_taskTid;
    std::mutex m_bankLock;
    std::shared_ptr<RadioDevice> m_radio;
    StreamHubPort* m_port = nullptr;
    std::vector<SliceOuputQueue*> m_channels;
    uint32_t m_blockSize;
    uint32_t m_maxChunk;
    OverlapSaveChannelBank* m_engine = nullptr;
    std::thread* m_inputThread = nullptr;
    InputThread m_input;
    std::atomic<int> m_slicerStarts{0};
};

void slicer_thread(InputThread* in);
