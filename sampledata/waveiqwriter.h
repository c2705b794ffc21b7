// WAV files through libsndfile: complex blocks as two channels (I, Q), real
// blocks as one channel, 16-bit PCM converted as the raw writer converts
// (x * 32767 rounded to nearest, clamped, NaN as 0).
//
// The header names the data written so far after every block, so that a
// program that ends in any way leaves a file that readers take whole. A
// block that would take the data past what a WAV's 32-bit sizes can name is
// refused (nothing of it written, false, said once per file). A sample
// rate the header cannot carry (below 1 Hz, above 2,147,483,647 Hz) is
// refused before any file is made.
#pragma once
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sampledata/iqwriter.h"

class WaveIQWriter : public IQWriter {
public:
    explicit WaveIQWriter(const char* path);
    ~WaveIQWriter() override;

    int getSampleRate() override { return m_sampleRate; }
    bool write(const CpxBlock* block, int channel) override;
    bool close() override;
    bool prepare() override;
    // Cuts the file back to the frames of the last block written whole, and
    // the header with it.
    bool dropPartialBlock() override;

    // Writes the real samples (one channel); the block stays with its owner.
    bool appendFloat(const FloatBlock* block);

    // The bytes of samples a RIFF WAV can size (its chunk sizes are 32-bit,
    // less room for the header's chunks).
    static constexpr uint64_t kWavDataLimit = 0xFFFFFFFFull - 4096;

private:
    bool create(double rate, int channels, const char* signature);
    // Writes n frames of floats or of 16-bit values and brings the header's
    // sizes up to date; false when not all of them were written.
    bool writeFrames(const void* start, bool isFloat, sf_count_t n, const char* signature, double rate);

    std::string m_path;
    SNDFILE* m_file = nullptr;
    SF_INFO m_info{};
    int m_sampleRate = 0;
    bool m_failed = false;  // creating the file failed: blocks are only freed
    bool m_fullReported = false;
    uint64_t m_dataBytes = 0;
    uint64_t m_wholeFrames = 0;  // frames up to the end of the last block written whole
    std::vector<int16_t> m_scratch;
};
