/*
 * Reads NMEA bytes from a serial port on its own thread, parses them, and keeps the latest fix
 * under a mutex. The constructor opens and configures the port, then starts the thread.
 * gps_communication_read_thread feeds each read to the parser, and GPSService callbacks write into
 * the device. The destructor raises stop, joins, then frees what the thread used.
 */
#include "satellites/gpsdevice.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/diag.h"
#include "base/serialline.h"
#include "satellites/gpsservice.h"

namespace {

constexpr size_t kReadSize = 1024;
constexpr int kWaitMs = 100;  // how often the reader looks at its stop flag

}  // namespace

// The control block and parser are made before the port is opened. This lets the destructor delete
// them even when opening fails.
GPSDevice::GPSDevice(const char* path, speed_t speed) : m_control(new threadControl), m_parser(new nmea::NMEAParser) {
    m_control->device = this;
    m_control->parser = m_parser;

    int fd = open_serial_line(path, O_RDONLY);
    if (fd < 0) {
        int e = errno;
        diag_err("%s Error %i from open: %s\n", "GPSDevice::GPSDevice(const char*, speed_t)", e, strerror(e));
        // Each failure returns before the thread starts. running stays false, so getFix returns
        // null.
        return;
    }
    if (tcgetattr(fd, &m_settings) != 0) {
        int e = errno;
        ::close(fd);
        diag_err("Error %i from tcgetattr: %s\n", e, strerror(e));
        return;
    }
    serial_receiver_mode(m_settings, speed);
    if (tcsetattr(fd, TCSANOW, &m_settings) != 0) {
        int e = errno;
        ::close(fd);
        diag_err("Error %i from tcsetattr: %s\n", e, strerror(e));
        return;
    }
    m_fd = fd;
    m_control->fd = fd;
    // The reader reports itself running before the constructor returns, so
    // a receiver that opened is available at once.
    m_control->running = true;
    m_thread = std::thread(gps_communication_read_thread, m_control);
}

GPSDevice::~GPSDevice() {
    // The reader rechecks stop at least every kWaitMs. Joining before closing the port and
    // deleting the parser keeps the thread from using either after they are gone.
    m_control->stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
    delete m_parser;
    delete m_control;
}

GpsFixRecord* GPSDevice::getFix() {
    if (!isRunning()) return nullptr;
    // malloc rather than new, because receivers of the copy free() it.
    GpsFixRecord* copy = static_cast<GpsFixRecord*>(malloc(sizeof(GpsFixRecord)));
    if (!copy) return nullptr;
    std::lock_guard<std::mutex> lock(m_fixLock);
    *copy = m_fix;
    return copy;
}

void GPSDevice::setLock(bool locked) {
    std::lock_guard<std::mutex> lock(m_fixLock);
    m_fix.fix = locked;
}

void GPSDevice::setPosition(double latitude, double longitude, double altitude, double speed, double course) {
    std::lock_guard<std::mutex> lock(m_fixLock);
    m_fix.latitude = latitude;
    m_fix.longitude = longitude;
    m_fix.altitude = altitude;
    m_fix.speed = speed;
    m_fix.course = course;
}

void gps_communication_read_thread(threadControl* control) {
    GPSDevice* device = control->device;
    // The service lives on this thread's stack. Its callbacks capture the device and the service
    // by reference, so both must outlive the loop.
    nmea::GPSService service(*control->parser);
    service.onLockStateChanged += [device](bool locked) { device->setLock(locked); };
    service.onUpdate += [device, &service] {
        const nmea::GPSFix& f = service.fix;
        if (f.locked() || f.hasEstimate())
            device->setPosition(f.latitude, f.longitude, f.altitude, f.speed, f.travelAngle);
    };
    // One byte more than kReadSize leaves room for the zero written after the last byte read.
    std::vector<uint8_t> buffer(kReadSize + 1);
    while (!control->stop) {
        if (!serial_wait_readable(control->fd, kWaitMs)) continue;
        ssize_t n = ::read(control->fd, buffer.data(), kReadSize);
        if (n > 0) {
            buffer[n] = 0;
            try {
                control->parser->readBuffer(buffer.data(), static_cast<size_t>(n));
            } catch (const nmea::NMEAParseError&) {
                // a malformed sentence is dropped; reading goes on
            }
        } else {
            // Nothing, or a read error (a hung-up line): try again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Cleared only after the loop ends, so isRunning stays true until the reader has stopped.
    control->running = false;
}
