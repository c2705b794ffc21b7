// A GPS receiver sending NMEA 0183 on a serial line: a reader thread feeds
// what arrives to the parser and keeps the latest fix.
#pragma once
#include <termios.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "satellites/gpsfixrecord.h"
#include "satellites/nmeaparser.h"

class GPSDevice;

// Shared by the device and its reader thread.
struct threadControl {
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    int fd = -1;
    nmea::NMEAParser* parser = nullptr;
    GPSDevice* device = nullptr;
};

class GPSDevice {
public:
    // Opens the port and starts the reader; a port that cannot be opened or
    // configured is reported on standard error and leaves a device without
    // a reader. `speed` is a termios speed constant.
    GPSDevice(const char* path, speed_t speed);
    // Stops the reader and closes the port. The program's own receiver is
    // never destroyed: it reads until the process ends.
    ~GPSDevice();
    GPSDevice(const GPSDevice&) = delete;
    GPSDevice& operator=(const GPSDevice&) = delete;

    bool isRunning() const { return m_control->running.load(); }
    // A malloc'ed copy of the fix (the caller frees it); null when the
    // reader is not running.
    GpsFixRecord* getFix();

private:
    friend void gps_communication_read_thread(threadControl* control);
    void setLock(bool locked);
    void setPosition(double latitude, double longitude, double altitude, double speed, double course);

    threadControl* m_control;
    int m_fd = -1;
    struct termios m_settings {};
    nmea::NMEAParser* m_parser;
    std::thread m_thread;
    std::mutex m_fixLock;
    GpsFixRecord m_fix{};
};

void gps_communication_read_thread(threadControl* control);
