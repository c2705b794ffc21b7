// The transmit side of a SoapySDR device: the record its two threads share,
// and the upsampler that turns queued float blocks into 16-bit transmit
// blocks.
#pragma once
#include <atomic>
#include <complex>
#include <cstdint>
#include <functional>
#include <thread>

#include "dsp/oscillator.h"
#include "sampledata/blockingqueue.h"
#include "sampledata/cpxblock.h"

struct SoapySDRDevice;
struct msresamp_crcf_s;

// Shared by the two transmit threads.
struct soapytx_thread_config {
    std::atomic<bool> stop{true};
    std::atomic<bool> running{false};
    float fullScale = 1.0f;
    std::thread* txThread = nullptr;
    std::thread* upsampleThread = nullptr;
    int32_t txSampleRate = 0;
    SoapySDRDevice* device = nullptr;
    BlockingQueue<CS16Block>* soapyQueue = nullptr;
    CpxSampleQueue* txQueue = nullptr;
    uint32_t blockLength = 0;
};

// Float blocks, each at a whole fraction of the transmit rate and centred
// `centerFrequency` Hz off the carrier, become one stream of 16-bit blocks of
// `blockLength` pairs at the transmit rate: resampled up, mixed to the
// offset, scaled to 0.9 of full scale and held within the 16-bit range. The
// resampler and the oscillator's phase run on from block to block, so the
// stream does not depend on how it was cut into blocks.
class TxUpsampler {
public:
    // Takes a full transmit block over; false when it was not taken (it is
    // then freed by the callee), which ends the upsampling.
    using Emit = std::function<bool(CS16Block*)>;

    TxUpsampler(uint32_t blockLength, int64_t txRate, float fullScale);
    ~TxUpsampler();
    TxUpsampler(const TxUpsampler&) = delete;
    TxUpsampler& operator=(const TxUpsampler&) = delete;

    // False when a buffer could not be made, a hand-over was refused or the
    // next transmit block could not be made: nothing more can be sent.
    bool isReady() const { return m_out && m_tx; }
    // Whether the block can be sent: its offset inside the band and its rate
    // at most the transmit rate. A refusal is reported; the block stays the
    // caller's either way.
    bool accept(const CpxBlock* b) const;
    // Sends an accepted block; false once nothing more can be sent.
    bool process(const CpxBlock* b, const Emit& emit);
    // Sends the block being filled, padded with zero pairs, then the end
    // marker (a block of no samples), and reports the ratio of the samples.
    void finish(const Emit& emit);

    long samplesIn() const { return m_in; }
    long samplesOut() const { return m_produced; }

private:
    const uint32_t m_blockLength;
    const int64_t m_txRate;
    const float m_scale;
    std::complex<float>* m_out = nullptr;
    CS16Block* m_tx = nullptr;
    // The carrier offset; its phase runs on over blocks and while mixing is off.
    Oscillator m_osc{Oscillator::Gain::Single};
    msresamp_crcf_s* m_resampler = nullptr;  // for the current ratio
    float m_currentRatio = 1.0f;
    long m_in = 0;
    long m_produced = 0;
};
