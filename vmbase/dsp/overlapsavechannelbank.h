// A channeliser over one stream of complex samples at a fixed rate: one
// forward FFT per input block shared by up to N overlap-save channels, each
// delivering its own decimated, frequency-shifted sub-band stream.
//
// The bank mutex serialises channel changes, block processing and pops; the
// channels have no lock of their own and are reached only under it. Buffering input (pushSamples) is
// done by the one thread that feeds the bank, outside the lock.
#pragma once
#include <fftw3.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "dsp/overlapsavechannel.h"
#include "sampledata/cpxblock.h"

class OverlapSaveChannelBank {
public:
    // pushSamples results.
    static constexpr int INPUT_TOO_LONG = -1;
    static constexpr int INPUT_PARTIAL = -2;
    static constexpr int NO_REFERENCE = -3;

    // An FFT size that does not exceed the overlap (or buffers that cannot be
    // had) gives a bank that is not valid: it creates no channel and takes no
    // input.
    OverlapSaveChannelBank(int maxChannels, uint32_t fftSize, int outCapacity, float inRate);
    ~OverlapSaveChannelBank();
    OverlapSaveChannelBank(const OverlapSaveChannelBank&) = delete;
    OverlapSaveChannelBank& operator=(const OverlapSaveChannelBank&) = delete;

    bool isValid() const { return m_valid; }
    int getMaxChannels() const { return m_maxChannels; }
    int getReferenceChannel() const { return m_reference.load(); }

    int runningChannelCount();
    bool hasSpareChannel();
    // The slot of the new (stopped) channel, or -1 (no free slot, or a
    // bandwidth the channel refuses).
    int createChannel(int bandwidthHz, int oversample);
    void deleteChannel(int i);
    void startChannel(int i);
    void stopChannel(int i);
    bool isChannelRunning(int i);
    bool isReferenceChannel(int i) { return i == m_reference.load(); }
    float getChannelOffset(int i);
    void setChannelOffset(int i, float offsetHz);
    void resetChannel(int i);
    float getChannelSampleRate(int i);
    int getChannelOversampling(int i);
    void setChannelThreshold(int i, float db);
    float getChannelThreshold(int i);
    void resetChannelThreshold(int i);
    float getChannelLevel(int i);
    bool isChannelAboveThreshold(int i);
    bool channelHasOutput(int i, int n);
    CpxBlock* popChannelBlock(int i, int n);

    // 1: at least one block was processed (output may be waiting);
    // INPUT_PARTIAL: buffered, block not yet full; NO_REFERENCE: no configured
    // channel, nothing buffered; INPUT_TOO_LONG: does not fit (or null input),
    // nothing buffered.
    int pushSamples(const TYPECPX* in, int64_t n);
    int pushBlock(CpxBlock* block);
    void process();

private:
    // Under m_lock. The channel in slot i, or null.
    OverlapSaveChannel* at(int i) const {
        return (i >= 0 && i < m_maxChannels) ? m_slots[static_cast<size_t>(i)] : nullptr;
    }
    int firstRunning(int except) const;
    void processLocked();

    bool m_valid = false;
    float m_inRate;
    int m_maxChannels = 0;
    int m_halfLength = kOverlapHalfLength;
    int64_t m_inCapacity = 0;
    int64_t m_outCapacity;
    // Read by the feeding thread without the bank mutex.
    std::atomic<int> m_reference{-1};
    std::vector<OverlapSaveChannel*> m_slots;
    int64_t m_inCount = 0;
    TYPECPX* m_input = nullptr;
    TYPECPX* m_fftIn = nullptr;
    TYPECPX* m_spectrum = nullptr;
    fftwf_plan m_forward = nullptr;
    uint32_t m_fftSize;
    std::mutex m_lock;
};
