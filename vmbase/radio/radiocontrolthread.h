// The control thread of a SoapySDR stream: it applies the frequency and gain
// changes that arrive on the stream's control queue while the stream loop
// reads, and the stop.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "radio/streamcontrol.h"

struct SoapySDRDevice;

// The record that a device's stream control thread works on; it lives in the
// stream loop's call for as long as the loop runs.
struct RadioControlTT {
    std::atomic<int64_t> currentFrequency{0};  // Hz, as far as the stream knows
    SoapySDRDevice* device = nullptr;
    StreamControlQueue* control = nullptr;
    std::atomic<bool> stopControl{false};  // the control thread ends at its next turn
    std::atomic<bool> stopStream{false};   // the stream loop ends at its next read
    std::atomic<double>* gain = nullptr;   // the device's receive gain
    // The device's activeControl: a stop makes the setters act on the device
    // directly from then on.
    std::atomic<StreamControlQueue*>* activeControl = nullptr;
};

void radio_control_thread(RadioControlTT* record);

// Ends the control thread (unless it ended itself on a stop) and joins it
// (within a slice of its wait): the record is never left to a running thread.
void end_control_thread(RadioControlTT* record, std::thread* thread);
