// The headered block file: chunks of a 54-byte header and a body, the first
// of which may carry metadata text; the sample chunks hold CF32 samples.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/stoppredicate.h"
#include "sampledata/cpxblock.h"

struct IQChunkHeader {
    uint32_t kind;          // 1: metadata chunk; anything else: samples
    double baseFrequency;   // Hz
    float frequencyOffset;  // Hz
    float sampleRate;       // Hz
    uint32_t word20;
    uint32_t dataType;      // 2: complex float32
    uint32_t words28[4];
    uint8_t bytes44[6];
    uint32_t count;         // metadata bytes, or complex samples
};

// A 28-byte record of the file: three unsigned 32-bit words followed by two
// 8-byte values, little-endian like the rest of the file.
struct IQBlockRecord {
    uint32_t words[3];
    double values[2];
};

class IQBlockFileReader {
public:
    static constexpr size_t kHeaderSize = 54;
    static constexpr uint32_t kMetadataChunk = 1;
    static constexpr uint32_t kComplexFloat = 2;
    static constexpr size_t kRecordSize = 28;

    IQBlockFileReader() = default;
    ~IQBlockFileReader();
    IQBlockFileReader(const IQBlockFileReader&) = delete;
    IQBlockFileReader& operator=(const IQBlockFileReader&) = delete;

    // Opens the file and reads up to the first sample chunk; a FIFO waits for
    // its writer until `stop` answers true.
    void open(const char* path, const StopPredicate& stop = nullptr);
    // Reads the remaining chunks; answers the total number of samples.
    int64_t readRest();
    // All samples read, joined into a new 64-byte aligned buffer
    // (free_sample_buffer) of getTotalSamples() samples; the stored blocks are
    // released. Null when there are none or the buffer cannot be made.
    TYPECPX* concatenate();

    int64_t getTotalSamples() const { return m_totalSamples; }
    // Centre frequency and rate of the first sample chunk.
    int64_t getCenterFrequency() const;
    uint64_t getSampleRate() const;
    const char* getMetadata() const { return m_metadata.empty() ? nullptr : m_metadata.c_str(); }
    // Why the file gives no samples (see IQReader::failure).
    const std::string& failure() const { return m_failure; }

    // Reads one record at the current position of the open file and moves
    // past it. False, with `out` unchanged, when no file is open or fewer
    // than 28 bytes are left; the position then stays where it was.
    bool readRecord(IQBlockRecord* out);

    // One header from the file, or false when it cannot be read whole.
    static bool readChunkHeader(FILE* f, IQChunkHeader* h);
    // The samples of a chunk as a new block, or null. `bytesLeft` bounds what
    // may be read (and so allocated).
    static CpxBlock* readChunkSamples(FILE* f, const IQChunkHeader& h, int64_t bytesLeft);

private:
    int64_t bytesLeft() const;
    void closeFile();

    std::string m_path;
    std::string m_metadata;
    std::string m_failure;
    FILE* m_file = nullptr;
    int64_t m_fileSize = 0;
    IQChunkHeader m_first{};
    int64_t m_totalSamples = 0;
    std::vector<CpxBlock*> m_blocks;
};
