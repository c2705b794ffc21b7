// NMEA 0183 sentence framing: bytes in arrival order in, checked sentences
// out to the handlers of their type.
//
// A sentence starts at '$' and ends at CR or LF (any mix of the two, so the
// endings of a raw or a cooked terminal line both work); it must carry its
// "*hh" checksum. Its address names a talker and a type: "GPGGA", "GNRMC",
// "GLGSA" all reach the handler of "GGA", "RMC", "GSA". Lines longer than
// kMaxSentence are dropped whole, so garbage without line ends never grows
// the buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nmea {

// A malformed sentence: bad checksum, no checksum, bad address, overlong.
class NMEAParseError : public std::exception {
public:
    explicit NMEAParseError(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// A list of handlers called in the order they were added.
template <class... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;
    void operator+=(Handler h) { m_handlers.push_back(std::move(h)); }
    void call(Args... args) const {
        for (const Handler& h : m_handlers) h(args...);
    }

private:
    std::vector<Handler> m_handlers;
};

struct NMEASentence {
    std::string talker;                   // "GP", "GN", ...
    std::string type;                     // "GGA", "RMC", ...
    std::vector<std::string> parameters;  // the fields after the address
};

class NMEAParser {
public:
    static constexpr size_t kMaxSentence = 255;  // the standard allows 82

    using SentenceHandler = std::function<void(const NMEASentence&)>;
    // Sentences of `type` (without talker) go to `handler`.
    void setSentenceHandler(const std::string& type, SentenceHandler handler);

    // Takes every byte of the buffer in order. Sentences that complete are
    // handed over as they complete; when any of them was malformed, the
    // first such fault is thrown after the whole buffer was taken, so the
    // sentences behind a bad one are never lost.
    void readBuffer(const uint8_t* data, size_t length);

    // Counters, for diagnostics and tests.
    uint64_t sentencesParsed() const { return m_parsed; }
    uint64_t sentencesRejected() const { return m_rejected; }

private:
    // Completes the sentence in the buffer; answers the fault text, or empty.
    std::string finishSentence();

    std::map<std::string, SentenceHandler> m_handlers;
    std::string m_line;
    bool m_inSentence = false;
    bool m_overlong = false;
    uint64_t m_parsed = 0;
    uint64_t m_rejected = 0;
};

}  // namespace nmea
