// Raw interleaved IQ files without header: CF32 (format 0) and CS16 (format 1).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "base/stoppredicate.h"
#include "sampledata/iqreader.h"

class FlatIQFileReader : public IQReader {
public:
    enum Format { CF32 = 0, CS16 = 1 };

    // Opens the file; a FIFO waits for its writer until `stop` answers true.
    FlatIQFileReader(const char* path, int format, const StopPredicate& stop = nullptr);
    ~FlatIQFileReader() override;

    CpxBlock* readBlock(uint32_t maxSamples) override;
    bool rewind() override;
    int64_t getSampleCount() override { return m_sampleCount; }

    // The whole file as a new 64-byte aligned buffer (free_sample_buffer), or
    // null. CS16 components are divided by 32767. The sample count of the
    // buffer is getSampleCount() afterwards; the file is closed.
    TYPECPX* readAll(int format);

    bool isOpen() const { return m_file != nullptr; }

private:
    int m_format;
    std::string m_path;
    FILE* m_file = nullptr;
    int64_t m_sampleCount = 0;
    int64_t m_position = 0;
    int64_t m_fileSize = 0;
    int m_bytesPerSample;
    std::vector<int16_t> m_scratch;
};
