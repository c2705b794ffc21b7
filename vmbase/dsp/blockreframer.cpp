/*
 * push copies each block into the buffer, dropping the oldest samples when it would overflow, then
 * calls produce, which cuts blockLength samples at each step into the queue and moves the unread
 * samples to the buffer's start; read takes samples straight from the read position.
 */
#include "dsp/blockreframer.h"

#include <cstring>

BlockReframer::BlockReframer(uint32_t capacity) : m_capacity(capacity) {
    if (capacity) m_buffer = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * capacity));
    // A zero capacity or a failed allocation leaves capacity 0, and configure then refuses every
    // block length.
    if (!m_buffer) m_capacity = 0;
}

BlockReframer::~BlockReframer() {
    if (m_queue)
        while (CpxBlock* b = m_queue->tryPop()) free_cpx_block(b);
    free_sample_buffer(m_buffer);
}

bool BlockReframer::configure(uint32_t blockLength, uint32_t step, uint32_t queueCapacity) {
    if (m_queue || m_configured) return false;
    if (blockLength == 0 || blockLength >= m_capacity) return false;
    const uint32_t s = step ? step : blockLength;
    // Computed from the step as passed, in 64 bits so the sum cannot wrap; e.g. capacity 100000,
    // block 4096, step 4096 gives d = 12, and a queue capacity of 8 is raised to 13.
    const uint32_t d = static_cast<uint32_t>(m_capacity / (static_cast<uint64_t>(blockLength) + step));
    m_blockLength = blockLength;
    m_step = s;
    m_configured = true;
    m_queue.reset(new CpxSampleQueue("", queueCapacity < d ? d + 1 : queueCapacity));
    return true;
}

int64_t BlockReframer::durationMs(uint64_t samples) const {
    // Truncated: at 48000 Hz, 4800 samples are 100 ms; 0 until a block has set the rate.
    return m_rate ? static_cast<int64_t>(samples * 1000 / m_rate) : 0;
}

void BlockReframer::push(const CpxBlock* block) {
    if (!block) return;
    if (block->length == 0) {
            m_fill = 0;
        m_readPos = 0;
        return;
    }
    if (!block->floatdata || !block->samples || !m_buffer) return;
    m_rate = block->sampleRate;
    m_centre = block->centerFrequency;
    m_latitude = block->latitude;
    m_longitude = block->longitude;
    m_altitude = block->altitude;
    // Only an empty buffer takes the block's time; otherwise the start time is carried forward by
    // the shifts.
    if (m_fill == 0) m_startTime = block->timestamp;
    const uint32_t n = block->length;
    const TYPECPX* in = block->cpx();
    if (m_capacity - m_fill >= n) {
        memcpy(m_buffer + m_fill, in, sizeof(TYPECPX) * n);
        m_fill += n;
    } else if (n < m_capacity) {
        // Example: capacity 1000, fill 800, n = 300: the oldest 100 go, the read position moves
        // back 100 (not below 0) and the start time advances by their duration.
        const uint32_t drop = m_fill + n - m_capacity;
        memmove(m_buffer, m_buffer + drop, sizeof(TYPECPX) * (m_fill - drop));
        memcpy(m_buffer + (m_fill - drop), in, sizeof(TYPECPX) * n);
        m_fill = m_capacity;
        m_readPos = m_readPos > drop ? m_readPos - drop : 0;
        m_startTime += durationMs(drop);
    } else {
        // A block at least as long as the buffer keeps only its last capacity samples, timed past
        // the skipped ones.
        memcpy(m_buffer, in + (n - m_capacity), sizeof(TYPECPX) * m_capacity);
        m_startTime = block->timestamp + durationMs(n - m_capacity);
        m_fill = m_capacity;
        m_readPos = 0;
    }
    produce();
}

void BlockReframer::produce() {
    if (!m_configured || !m_queue || m_queue->isFull()) return;
    for (;;) {
        const uint32_t avail = m_fill - m_readPos;
        const bool full = m_queue->isFull();
        // Example: block 1000, step 500, 2000 unread: one block from read position 500 to 1500;
        // then 1500 unread fails the test and they move to the start.
        if (full || static_cast<int64_t>(avail) - m_step <= static_cast<int64_t>(m_blockLength)) {
            memmove(m_buffer, m_buffer + m_readPos, sizeof(TYPECPX) * avail);
            m_startTime += durationMs(m_readPos);
            m_fill = avail;
            m_readPos = 0;
            return;
        }
        m_readPos += m_step;
        CpxBlock* b = new_cpx_block(m_blockLength, 1);
        if (!b) return;
        b->id = next_block_id();
        b->length = m_blockLength;
        memcpy(b->cpx(), m_buffer + m_readPos, sizeof(TYPECPX) * m_blockLength);
        b->timestamp = m_startTime + durationMs(m_readPos);
        b->centerFrequency = m_centre;
        b->sampleRate = m_rate;
        b->latitude = m_latitude;
        b->longitude = m_longitude;
        b->altitude = m_altitude;
        b->gpsFix = 0;
        // The queue had room a moment ago, and only this thread adds to it.
        if (!m_queue->tryPush(b)) {
            free_cpx_block(b);
            // Undoes the step; the next turn finds the queue full and compacts.
            m_readPos -= m_step;
        }
    }
}

uint32_t BlockReframer::read(uint32_t count, TYPECPX* out) {
    if (!out || m_fill - m_readPos < count) return 0;
    memcpy(out, m_buffer + m_readPos, sizeof(TYPECPX) * count);
    const uint32_t rest = m_fill - m_readPos - count;
    memmove(m_buffer, m_buffer + m_readPos + count, sizeof(TYPECPX) * rest);
    // The start time moves past the samples skipped and read.
    m_startTime += durationMs(m_readPos + count);
    m_fill = rest;
    m_readPos = 0;
    return count;
}

bool BlockReframer::hasOutput() { return m_queue && !m_queue->isEmpty(); }
uint32_t BlockReframer::outputCount() { return m_queue ? static_cast<uint32_t>(m_queue->size()) : 0; }
CpxBlock* BlockReframer::popOutput() { return m_queue ? m_queue->pop() : nullptr; }
CpxBlock* BlockReframer::popOutputFor(int64_t ms) { return m_queue ? m_queue->popFor(ms) : nullptr; }

uint32_t BlockReframer::fill() {
    return m_fill;
}
uint32_t BlockReframer::readPosition() {
    return m_readPos;
}
int64_t BlockReframer::bufferStartTime() {
    return m_startTime;
}
void BlockReframer::copyBuffer(TYPECPX* out) {
    memcpy(out, m_buffer, sizeof(TYPECPX) * m_fill);
}
