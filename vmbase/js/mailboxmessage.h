// One message of a mailbox: owned by whoever holds it (the poster until the
// post, then the mailbox, then the popper, who deletes it).
#pragma once
#include <cstddef>
#include <cstdint>

class MailMessage {
public:
    // The payload receives `text` up to its first zero byte, cut to `length`
    // characters, always zero-terminated; without a text or with a length
    // below 1 there is no payload.
    MailMessage(int64_t from, const char* text, int64_t length);
    ~MailMessage();
    MailMessage(const MailMessage&) = delete;
    MailMessage& operator=(const MailMessage&) = delete;

    int64_t getFrom() const { return m_from; }
    int64_t getLength() const { return m_length; }
    const char* getPayload() const { return m_payload; }
    // The bytes of the payload's text (without its terminating zero); 0 without one.
    size_t getPayloadSize() const { return m_payloadSize; }
    void freePayload();

private:
    int64_t m_from;    // task id of the sender, 0 for a broker message
    int64_t m_length;  // posted by a script: text length + 1
    char* m_payload = nullptr;
    size_t m_payloadSize = 0;
};
