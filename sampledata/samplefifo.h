#pragma once
#include <mutex>

#include "sampledata/typecpx.h"

// Growable first-in first-out buffer of samples.
class SampleFifo {
public:
    SampleFifo() { init(); }
    ~SampleFifo() { release(); }
    SampleFifo(const SampleFifo&) = delete;
    SampleFifo& operator=(const SampleFifo&) = delete;

    void init();
    void release();
    int available();
    void push(const TYPECPX* samples, int count);
    // Removes count samples into out; 0 (nothing changed) when fewer are stored.
    int pop(int count, TYPECPX* out);
    int capacity();

private:
    std::mutex m_lock;
    int m_capacity;
    int m_end;
    int m_start;
    TYPECPX* m_buffer;
};
