// Cuts a stream of sample blocks into blocks of a fixed length taken at a
// fixed step, through a bounded sample buffer. Produced blocks wait in an
// output queue; a block is produced only while more than step + block length
// samples lie beyond the read position.
//
// Time stamps: the buffer start time is the time of the first sample in the
// buffer, and every shift of the buffer (dropping old samples, moving unread
// ones to the start) advances it by the duration of the samples shifted out.
// A produced block carries the time of its own first sample. While the
// output queue is full nothing more is produced: the samples stay buffered
// (and the oldest make room for new ones) until the queue has room again.
//
// A plain single-threaded object: one thread (or an owner holding its own
// lock) configures, pushes, reads and inspects it; only the output queue,
// which has its own lock, may be popped from another thread.
#pragma once
#include <cstdint>
#include <memory>

#include "sampledata/cpxblock.h"

class BlockReframer {
public:
    explicit BlockReframer(uint32_t capacity);
    // Frees the buffer, the output queue and the blocks left in it.
    ~BlockReframer();
    BlockReframer(const BlockReframer&) = delete;
    BlockReframer& operator=(const BlockReframer&) = delete;

    // False when configured already, for a block length of 0 or not below
    // the capacity. A step of 0 means the block length.
    bool configure(uint32_t blockLength, uint32_t step, uint32_t queueCapacity);
    // Copies channel 0 of a float block in and produces; the caller keeps the
    // block. A block of length 0 (the end of a stream) empties the buffer; a
    // block of 16-bit samples is ignored.
    void push(const CpxBlock* block);
    // count samples from the read position, or 0 when fewer are unread.
    uint32_t read(uint32_t count, TYPECPX* out);

    bool hasOutput();
    uint32_t outputCount();
    // The first queued block (the caller owns it); waits while none is
    // queued; null without a queue.
    CpxBlock* popOutput();
    // As popOutput, but waits at most ms; null when none came.
    CpxBlock* popOutputFor(int64_t ms);

    uint32_t capacity() const { return m_capacity; }
    uint32_t fill();
    uint32_t readPosition();
    int64_t bufferStartTime();
    // A copy of the buffered samples (fill of them).
    void copyBuffer(TYPECPX* out);
    uint32_t blockLength() const { return m_blockLength; }
    uint32_t step() const { return m_step; }
    uint32_t queueCapacity() const { return m_queue ? m_queue->getCapacity() : 0; }

private:
    void produce();
    int64_t durationMs(uint64_t samples) const;

    int64_t m_centre = 0;
    uint64_t m_rate = 0;
    int64_t m_startTime = 0;
    double m_latitude = 0.0;
    double m_longitude = 0.0;
    double m_altitude = 0.0;
    uint32_t m_capacity;
    uint32_t m_fill = 0;
    uint32_t m_readPos = 0;
    TYPECPX* m_buffer = nullptr;
    bool m_configured = false;
    std::unique_ptr<CpxSampleQueue> m_queue;
    uint32_t m_blockLength = 0;
    uint32_t m_step = 0;
};
