// WAV files through libsndfile: complex blocks as two channels (I, Q), real
// blocks as one channel, 16-bit PCM, clipped at full scale.
#pragma once
#include <sndfile.h>

#include <string>

#include "sampledata/iqwriter.h"

class WaveIQWriter : public IQWriter {
public:
    explicit WaveIQWriter(const char* path);
    ~WaveIQWriter() override;

    int getSampleRate() override { return m_sampleRate; }
    bool write(const CpxBlock* block, int channel) override;
    bool close() override;
    bool prepare() override;

    // Writes the real samples (one channel); the block stays with its owner.
    bool appendFloat(const FloatBlock* block);

private:
    bool create(int rate, int channels, const char* signature);

    std::string m_path;
    SNDFILE* m_file = nullptr;
    SF_INFO m_info{};
    int m_sampleRate = 0;
    bool m_failed = false;  // creating the file failed: blocks are only freed
};
