// The transmit side of a SoapySDR device: the record its two threads share.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "sampledata/blockingqueue.h"
#include "sampledata/cpxblock.h"

struct SoapySDRDevice;

// Shared by the two transmit threads.
struct soapytx_thread_config {
    std::atomic<bool> stop{true};
    std::atomic<bool> running{false};
    float fullScale = 1.0f;
    std::thread* txThread = nullptr;
    std::thread* upsampleThread = nullptr;
    int32_t txSampleRate = 0;
    SoapySDRDevice* device = nullptr;
    BlockingQueue<CS16Block>* soapyQueue = nullptr;
    CpxSampleQueue* txQueue = nullptr;
    uint32_t blockLength = 0;
};
