// The orbit kit's errors. A decayed satellite is its own kind: it derives from
// std::exception, not from SatelliteException, so that callers absorbing
// numerical failures still see a decay.
#pragma once
#include <exception>
#include <string>

// A two-line element set that cannot be read.
class TleException : public std::exception {
public:
    explicit TleException(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// Elements out of range or a numerical failure of the propagator.
class SatelliteException : public std::exception {
public:
    explicit SatelliteException(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// The propagated position lies inside the earth: the satellite has decayed.
class DecayedException : public std::exception {
public:
    DecayedException(std::string message, double minutesSinceEpoch)
        : m_message(std::move(message)), m_minutes(minutesSinceEpoch) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    // Minutes after the element set's epoch of the failed propagation.
    double minutesSinceEpoch() const { return m_minutes; }

private:
    std::string m_message;
    double m_minutes;
};
