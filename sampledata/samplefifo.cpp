/*
 * SampleFifo's methods keep samples, under one mutex, in a buffer from the sample memory. push
 * appends after m_end and grows the buffer when too little room is left. pop takes from the front
 * and moves the rest down, so m_start is back to 0 after every pop.
 */
#include "sampledata/samplefifo.h"

#include <cstring>

#include "sampledata/cpxblock.h"

// Sets the empty state and frees nothing; the constructor calls it before any buffer exists.
void SampleFifo::init() {
    m_capacity = 0;
    m_end = 0;
    m_start = 0;
    m_buffer = nullptr;
}

void SampleFifo::release() {
    std::lock_guard<std::mutex> lock(m_lock);
    free_sample_buffer(m_buffer);
    m_buffer = nullptr;
    m_capacity = m_end = m_start = 0;
}

int SampleFifo::available() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_end - m_start;
}

int SampleFifo::capacity() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_capacity;
}

void SampleFifo::push(const TYPECPX* samples, int count) {
    if (!samples || count <= 0) return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_capacity == 0) {
        // The first push reserves twice its count: 100 samples give capacity 200 and end 100.
        TYPECPX* buf = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * 2 * static_cast<size_t>(count)));
        if (!buf) return;
        m_buffer = buf;
        memcpy(m_buffer, samples, sizeof(TYPECPX) * count);
        m_capacity = 2 * count;
        m_end = count;
        m_start = 0;
        return;
    }
    if (m_capacity - m_end < count) {
        // Example: capacity 200 with end 200 and a push of 50 gives 300, with the unread samples
        // copied to the front.
        const int grown = m_capacity + 2 * count;
        TYPECPX* buf = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * static_cast<size_t>(grown)));
        if (!buf) return;
        const int unread = m_end - m_start;
        if (unread > 0) memcpy(buf, m_buffer + m_start, sizeof(TYPECPX) * unread);
        free_sample_buffer(m_buffer);
        m_buffer = buf;
        m_capacity = grown;
        m_end = unread;
        m_start = 0;
    }
    memcpy(m_buffer + m_end, samples, sizeof(TYPECPX) * count);
    m_end += count;
}

int SampleFifo::pop(int count, TYPECPX* out) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (count <= 0 || m_end - m_start < count) return 0;
    memcpy(out, m_buffer + m_start, sizeof(TYPECPX) * count);
    m_start += count;
    const int rest = m_end - m_start;
    // The two ranges can overlap, so memmove is used rather than memcpy.
    if (rest > 0) memmove(m_buffer, m_buffer + m_start, sizeof(TYPECPX) * rest);
    m_end = rest;
    m_start = 0;
    return count;
}
