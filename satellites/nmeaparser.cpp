/*
 * Frames NMEA sentences out of a byte stream and hands the checked ones to per-type handlers.
 * readBuffer keeps the partial line and its state in members across calls, so a sentence may span
 * several buffers. At each line end, finishSentence checks the checksum and address, splits the
 * fields and calls the handler registered with setSentenceHandler. Faults are counted in
 * m_rejected as they occur, and good sentences in m_parsed.
 */
#include "satellites/nmeaparser.h"

namespace nmea {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

void NMEAParser::setSentenceHandler(const std::string& type, SentenceHandler handler) {
    // A second call for the same type replaces the handler; an empty function keeps the type
    // registered but silences it.
    m_handlers[type] = std::move(handler);
}

void NMEAParser::readBuffer(const uint8_t* data, size_t length) {
    std::string firstFault;
    auto fault = [&](std::string text) {
        ++m_rejected;
        if (firstFault.empty()) firstFault = std::move(text);
    };
    for (size_t i = 0; i < length; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '$') {
            // A '$' inside a sentence drops the partial text and restarts; the dropped part counts
            // as one rejected sentence.
            if (m_inSentence) fault("sentence cut short by the start of another");
            m_line.clear();
            m_inSentence = true;
            m_overlong = false;
            continue;
        }
        if (!m_inSentence) continue;  // noise between sentences
        if (c == '\r' || c == '\n') {
            m_inSentence = false;
            if (m_overlong) {
                fault("sentence longer than " + std::to_string(kMaxSentence) + " characters");
            } else {
                std::string text = finishSentence();
                if (!text.empty()) fault(text);
            }
            m_line.clear();
            continue;
        }
        if (m_overlong) continue;
        // Past kMaxSentence characters the text is cleared and the rest is skipped up to the line
        // end, where the sentence is rejected once.
        if (m_line.size() >= kMaxSentence) {
            m_overlong = true;
            m_line.clear();
            continue;
        }
        m_line.push_back(c);
    }
    if (!firstFault.empty()) throw NMEAParseError(firstFault);
}

std::string NMEAParser::finishSentence() {
    size_t star = m_line.rfind('*');
    if (star == std::string::npos || star + 3 != m_line.size()) return "sentence without checksum";
    int hi = hex_value(m_line[star + 1]);
    int lo = hex_value(m_line[star + 2]);
    if (hi < 0 || lo < 0) return "malformed checksum";
    uint8_t sum = 0;
    // The checksum is the XOR of every character between '$' and '*'. For example, body "AB" gives
    // 0x41 ^ 0x42 = 0x03, so it needs "*03".
    for (size_t i = 0; i < star; ++i) sum ^= static_cast<uint8_t>(m_line[i]);
    if (sum != ((hi << 4) | lo)) return "checksum mismatch";

    NMEASentence s;
    std::string body = m_line.substr(0, star);
    size_t comma = body.find(',');
    // Without a comma the whole body is the address and no parameters follow.
    std::string address = body.substr(0, comma);
    if (address.size() < 3) return "malformed address";
    for (char a : address) {
        if (!((a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9'))) return "malformed address";
    }
    if (address[0] == 'P') {
        // Proprietary sentences: well formed, nobody here reads them.
        ++m_parsed;
        return "";
    }
    if (address.size() != 5) return "malformed address";
    s.talker = address.substr(0, 2);
    s.type = address.substr(2);
    while (comma != std::string::npos) {
        size_t next = body.find(',', comma + 1);
        // Each comma opens a field, so empty fields are kept: "GPGGA,1,,2" yields "1", "" and "2",
        // and a trailing comma adds an empty last field.
        s.parameters.push_back(body.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1));
        comma = next;
    }
    ++m_parsed;
    auto h = m_handlers.find(s.type);
    if (h != m_handlers.end() && h->second) h->second(s);
    return "";
}

}  // namespace nmea
