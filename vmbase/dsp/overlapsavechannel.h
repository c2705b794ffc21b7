// One channel of an overlap-save channel bank: multiplies the bank's shared
// spectrum of an input block by its own band-pass spectrum (a low-pass
// prototype rotated to the channel's offset), runs its own inverse FFT, keeps
// every d-th valid sample and mixes it down to 0 Hz. Consecutive blocks form
// one continuous output stream. A plain single-threaded object: the bank
// that owns it serialises every call under the bank's lock.
#pragma once
#include <fftw3.h>

#include <cstdint>

#include "sampledata/cpxblock.h"

// Half-length of the channel prototype: 2H + 1 taps, and an overlap of 2H
// samples between consecutive FFT blocks.
constexpr int kOverlapHalfLength = 2048;

class OverlapSaveChannel {
public:
    // A channel whose bandwidth is 0 or less, whose FFT size does not exceed
    // the overlap, or whose buffers cannot be had is not valid (isValid()).
    OverlapSaveChannel(int oversample, int64_t outCapacity, uint32_t fftSize, float inRate, float bandwidth);
    ~OverlapSaveChannel();
    OverlapSaveChannel(const OverlapSaveChannel&) = delete;
    OverlapSaveChannel& operator=(const OverlapSaveChannel&) = delete;

    bool isValid() const { return m_valid; }

    // Centres the channel at offsetHz from the input centre (clamped into the
    // input band with a warning); resets the mixing phase.
    void setCenterOfWindow(float offsetHz);
    // Filters, decimates and mixes one block given by its spectrum.
    void step2(const TYPECPX* spectrum);
    // n <= 0: any output waiting; n > 0: at least n samples waiting.
    bool hasOutput(int n);
    // A new block of min(n, waiting) outputs (all of them for n <= 0), or null
    // when nothing (or less than minimum) is waiting.
    CpxBlock* popBlock(int n, int minimum);

    int getId() const { return m_id; }
    void setId(int id) { m_id = id; }
    float getChannelRate() const { return m_channelRate; }
    int getOversampling() const { return m_oversampling; }
    int getDecimation() const { return m_decimation; }
    bool isStopped() const { return m_stopped; }
    void setStopped(bool stopped) { m_stopped = stopped; }
    bool isRunning() const { return !m_stopped; }
    float getOffset() const { return m_offset; }
    float getLevel() const { return m_level; }
    void setThreshold(float db) { m_threshold = db; }
    float getThreshold() const { return m_threshold; }
    void resetThreshold() { m_threshold = -160.0f; }
    bool isAboveThreshold() const { return m_level > m_threshold; }
    // Output count, read position, decimation grid, phase and level back to
    // 0; the offset and the shifted spectrum stay.
    void reset();
    int64_t getPopped() const { return m_popped; }

    bool addReadPosition(int64_t n);
    bool addOutputCount(int64_t n);
    void addPhase(double angle) { m_phase += angle; }
    void zeroPhase() { m_phase = 0.0; }
    void addPhaseStep(double hz);

    // Outputs the next block will append (the decimation grid continues from
    // the previous block).
    int64_t outputsOfNextBlock() const;

private:
    bool m_valid = false;
    bool m_stopped = true;
    float m_offset = 0.0f;
    double m_phaseStep = 0.0;
    double m_phase = 0.0;
    uint32_t m_fftSize;
    int m_id = -1;
    int m_tapsCount = 2 * kOverlapHalfLength + 1;
    float m_inRate;
    int m_oversampling = 1;
    float m_channelRate = 0.0f;
    int64_t m_outCapacity;
    int64_t m_readPosition = 0;
    int64_t m_skip = 2 * kOverlapHalfLength;
    int64_t m_outCount = 0;
    int64_t m_decCounter = 0;
    int m_decimation = 2;
    int64_t m_popped = 0;
    TYPECPX* m_out = nullptr;
    double* m_taps = nullptr;
    float m_level = 0.0f;
    float m_threshold = -160.0f;
    TYPECPX* m_workIn = nullptr;
    TYPECPX* m_shifted = nullptr;
    TYPECPX* m_base = nullptr;
    TYPECPX* m_workOut = nullptr;
    fftwf_plan m_inverse = nullptr;
};
