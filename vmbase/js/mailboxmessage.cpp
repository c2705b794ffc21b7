/*
 * Copies a posted text into an owned, zero-terminated payload, and frees it on destruction or on
 * request, leaving an empty payload.
 */
#include "js/mailboxmessage.h"

#include <cstdlib>
#include <cstring>

MailMessage::MailMessage(int64_t from, const char* text, int64_t length) : m_from(from), m_length(length) {
    if (!text || length <= 0) return;
    // strnlen stops at the first zero byte within length: text "abc" with length 5 gives n = 3.
    size_t n = strnlen(text, static_cast<size_t>(length));
    m_payload = static_cast<char*>(malloc(n + 1));
    if (!m_payload) return;
    memcpy(m_payload, text, n);
    m_payload[n] = '\0';
    m_payloadSize = n;
}

MailMessage::~MailMessage() { freePayload(); }

void MailMessage::freePayload() {
    free(m_payload);
    m_payload = nullptr;
    m_payloadSize = 0;
}
