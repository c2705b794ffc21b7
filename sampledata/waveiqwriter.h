// WAV files of 16-bit PCM: complex blocks as two channels (I, Q), real
// blocks as one channel, float samples converted by the WAV rule of
// sampleconvert.h (x * 32768 rounded to nearest, clamped, NaN as 0).
//
// The header names the data written so far after every block, so that a
// program that ends in any way leaves a file that readers take whole. A
// sample rate the header cannot carry (below 1 Hz, above 2,147,483,647 Hz)
// is refused before any file is made.
//
// A file that holds one block is a plain RIFF WAV (44 bytes of header); a
// block that would take the data past what a WAV's 32-bit sizes can name is
// refused (nothing of it written, false, said once per file). A recording
// (blocks that keep coming) keeps room in its header for the 64-bit sizes of
// RF64: while its data fits a RIFF WAV it is one, with a 36-byte JUNK chunk
// after "WAVE"; once the data outgrows that, the header becomes an RF64
// header (EBU Tech 3306: "RF64", the ds64 chunk in the JUNK chunk's place),
// and the recording goes on as long as the disk takes it.
//
// A FIFO or pipe gets a stream: one plain header whose RIFF and data sizes
// say "unknown" (0xFFFFFFFF, read as "up to the end"), then the samples,
// paced by the room in the pipe. When its reader goes, the rest of that
// block is dropped and the next block waits for a new reader, who gets a
// header of its own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/repeatlimiter.h"
#include "sampledata/iqwriter.h"

class WaveIQWriter : public IQWriter {
public:
    explicit WaveIQWriter(const char* path, bool recording = false);
    ~WaveIQWriter() override;

    int getSampleRate() override { return m_sampleRate; }
    bool write(const CpxBlock* block, int channel) override;
    bool close() override;
    // Checks that the file can be opened for writing without making it: the
    // file is made with the first block, once its rate is known good.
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
    bool writeFrames(const void* start, bool isFloat, uint64_t n, const char* signature, double rate);
    // Writes bytes at the end of the data; false (the write error set) when
    // not all of them went.
    bool writeData(const void* data, size_t bytes);
    // Writes the header for the data written so far.
    bool writeHeader();
    // Writes bytes to a FIFO, paced; false when not all of them went (the
    // FIFO is let go of when its reader went).
    bool writeStream(const void* data, size_t bytes);
    uint64_t frameBytes() const { return static_cast<uint64_t>(m_channels) * 2; }

    std::string m_path;
    bool m_recording;
    int m_fd = -1;
    int m_channels = 0;
    int m_sampleRate = 0;
    bool m_failed = false;  // creating the file failed: blocks are only freed
    RepeatLimiter m_fullRepeats;  // the blocks refused past the limit
    bool m_rf64 = false;  // the header is an RF64 one
    bool m_stream = false;  // the file is a FIFO or pipe: written as a stream
    int m_pipeSize = -1;
    uint64_t m_dataBytes = 0;
    uint64_t m_wholeFrames = 0;  // frames up to the end of the last block written whole
    std::vector<int16_t> m_scratch;
};
