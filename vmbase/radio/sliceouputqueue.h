// One channel of a DDC bank: its identity (a UUID), its slot in the bank's
// channel engine, its output rate, its running flag and the queue its blocks
// go to. Channels are shared: the registry, and every script object that
// refers to one, hold it; the bank knows its channels by pointer while they
// are attached to it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/repeatlimiter.h"
#include "base/stoppredicate.h"
#include "radio/ddcbankaccess.h"
#include "sampledata/cpxblock.h"

class SliceOuputQueue {
public:
    // A new channel under a new UUID; its bank enters it into
    // DDCBankChannelRegistry.
    static std::shared_ptr<SliceOuputQueue> create(DDCBankAccess* bank, int index, int64_t sampleRate);
    // Frees the blocks still queued, and the output queue unless a hub took it.
    ~SliceOuputQueue();
    SliceOuputQueue(const SliceOuputQueue&) = delete;
    SliceOuputQueue& operator=(const SliceOuputQueue&) = delete;

    bool start();
    bool stop();
    bool isRunning() const { return m_running.load(); }
    void setOffset(float hz);
    float getOffset();
    int64_t getCenterFrequency();
    // The device's current centre frequency, 0 without a bank or device.
    int64_t getDeviceFrequency();

    const std::string& getUUID() const { return m_uuid; }
    int getIndex() const { return m_index; }
    int64_t getSampleRate() const { return m_sampleRate; }
    // Null once the channel has left its bank.
    DDCBankAccess* getBank();
    CpxSampleQueue* getOutputQueue() const { return m_output; }
    // The output queue for a hub's input: it then stays for the rest of the
    // process, since the hub pops it until the end.
    CpxSampleQueue* shareOutputQueue() {
        m_outputShared.store(true);
        return m_output;
    }
    int64_t getOwnerTask() const { return m_ownerTid.load(); }
    // -1 for none (the caller passes -1 for a task being stopped).
    void setOwnerTask(int64_t tid) { m_ownerTid.store(tid); }

    // The oldest block (the caller owns it), or null: at once when the queue
    // is empty and wait is false; when the channel is not running, has left
    // its bank or its bank's slicer was asked to stop. A wait ends on any of
    // these, and when `stop` answers true.
    CpxBlock* popBlock(bool wait, const StopPredicate& stop = StopPredicate());
    // Hands the block to the output queue; a full queue drops it (0).
    int enqueue(CpxBlock* block);

    // For the bank: its slicer was asked to stop (true) or started (false).
    void setSlicerStopped(bool stopped) { m_slicerStopped.store(stopped); }
    // For the registry: removes the channel from its bank; the channel's
    // operations answer their neutral values from then on.
    void detachFromBank();

private:
    SliceOuputQueue(DDCBankAccess* bank, int index, int64_t sampleRate);

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_slicerStopped{false};
    // Guards m_bank: calls into the bank hold it, so that the bank does not
    // go while one runs. Taken before the bank's lock.
    std::mutex m_bankAccess;
    DDCBankAccess* m_bank;
    std::string m_uuid;
    int m_index;
    int64_t m_sampleRate;
    CpxSampleQueue* m_output;
    // A full output queue: told once, then counted until it takes a block again.
    RepeatLimiter m_fullRepeats;
    std::atomic<bool> m_outputShared{false};
    std::atomic<int64_t> m_ownerTid{-1};
};
