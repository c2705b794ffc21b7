// Reads an IQ file block by block.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "sampledata/cpxblock.h"

class IQReader {
public:
    virtual ~IQReader() = default;
    // A new float block of at most maxSamples samples (the caller owns it),
    // or null at the end of the file.
    virtual CpxBlock* readBlock(uint32_t maxSamples) = 0;
    // Back to the first sample.
    virtual bool rewind() = 0;
    // Samples (frames) in the file.
    virtual int64_t getSampleCount() = 0;

    // Why the file gives no samples, for a line that names it ("No such file
    // or directory", "the file is empty"); empty when it gives samples, when
    // the wait for a FIFO's writer was cancelled, or when the reader has
    // printed the reason itself.
    const std::string& failure() const { return m_failure; }

protected:
    void setFailure(std::string why) { m_failure = std::move(why); }

private:
    std::string m_failure;
};

// The reason a failed open gives (errno `err`): its text, or empty for a
// cancelled wait.
std::string open_failure(int err);
// The reason a file of `bytes` bytes gives when its samples take
// `sampleBytes` each: empty when it holds at least one.
std::string size_failure(int64_t bytes, int sampleBytes);

// How every readBlock begins: null when `readable` is false, at the end
// (position >= count) or for maxSamples 0; else a new one-channel float block
// of capacity min(maxSamples, count - position), stamped with `position`, the
// sample position of its first sample, whose samples the reader is to fill
// (null when it cannot be allocated).
CpxBlock* begin_reader_block(bool readable, int64_t position, int64_t count, uint32_t maxSamples);
// How it ends, with the `got` samples read into that block: their count as
// the length, what the read left unwritten zero-filled; null (the block freed)
// when nothing was read.
CpxBlock* end_reader_block(CpxBlock* block, size_t got);
