// Raw interleaved IQ files without header: CS16, CS8 or CF32, to regular
// files and to named FIFOs (paced by the room left in the pipe).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sampledata/fifopacing.h"
#include "sampledata/iqwriter.h"

class FileWriteLock;

class FlatIQFileWriter : public IQWriter {
public:
    enum Format { CS16 = 0, CS8 = 1, CF32 = 2 };
    static constexpr size_t kFifoChunk = ::kFifoChunk;

    // fromStart: the file is written anew; else blocks go to its end.
    FlatIQFileWriter(const char* path, int format, bool fromStart);
    ~FlatIQFileWriter() override;

    int getSampleRate() override { return 0; }
    bool write(const CpxBlock* block, int channel) override;
    bool close() override;
    bool prepare() override;
    // After a refused write the file's lock (see filewritelock.h) is held
    // until this cut-back, the next block or the close, so that no block of
    // another writer of the program lands between the write and its cut.
    bool dropPartialBlock() override;

    bool isFifo() const { return m_isFifo; }

private:
    // Opens the file unless it is open; false when that failed (printed).
    bool openFile(bool report);
    // Converts n samples from start; answers the bytes to write.
    const void* convert(const CpxBlock* b, const void* start, size_t n, size_t* bytes);
    bool writeBytes(const void* data, size_t bytes, size_t total);
    bool writeFile(const char* data, size_t bytes);
    bool writeFifo(const char* data, size_t bytes, size_t total);
    void closeFd();

    std::string m_path;
    bool m_fromStart;
    int m_format;
    int m_fd = -1;            // -1: not open
    bool m_openedOnce = false;
    int m_pipeSize = -1;
    bool m_isFifo = false;
    // Size of the regular file before the block being written.
    uint64_t m_wholeSize = 0;
    std::shared_ptr<FileWriteLock> m_lock;  // a regular file's lock
    bool m_holding = false;  // the lock is held since a refused write
    std::vector<uint8_t> m_scratch;
};
