// Two-channel (I, Q) WAV files read through libsndfile.
#pragma once
#include <sndfile.h>

#include <string>

#include "base/stoppredicate.h"
#include "sampledata/iqreader.h"

class WaveIQFileReader : public IQReader {
public:
    // Opens the file; a FIFO waits for its writer until `stop` answers true.
    explicit WaveIQFileReader(const char* path, const StopPredicate& stop = nullptr);
    ~WaveIQFileReader() override;

    CpxBlock* readBlock(uint32_t maxSamples) override;
    bool rewind() override;
    int64_t getSampleCount() override { return m_frameCount; }

    // Every frame as a new 64-byte aligned buffer (free_sample_buffer) of
    // getSampleCount() samples, or null.
    TYPECPX* readAll();
    float getSampleRate() const { return m_file ? static_cast<float>(m_info.samplerate) : 0.0f; }

private:
    std::string m_path;
    SNDFILE* m_file = nullptr;
    SF_INFO m_info{};
    int64_t m_frameCount = 0;
    int64_t m_position = 0;
};
