/*
 * Turns complex samples into one UDP datagram per call, sent to the IPv4 address fixed at
 * construction. In CS16 format each float is converted to a 16-bit value in a reusable scratch
 * buffer, so the datagram is half the CF32 size.
 */
#include "sampledata/udpsender.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sampledata/sampleconvert.h"

UdpSender::UdpSender(const char* host, int port, int format) : m_format(format) {
    memset(&m_address, 0, sizeof(m_address));
    m_address.sin_family = AF_INET;
    m_address.sin_port = htons(static_cast<uint16_t>(port));
    m_hasAddress = host && inet_aton(host, &m_address.sin_addr) != 0;
    // Without an address no socket is made, so every send answers -1.
    if (!m_hasAddress) return;
    m_sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

UdpSender::~UdpSender() {
    if (m_sock >= 0) close(m_sock);
}

int UdpSender::sendBlock(const CpxBlock* block) {
    if (!block) return 0;
    if (block->length == 0) return 1;
    if (!block->samples || !block->floatdata) return -1;
    return send(block->length, block->cpx());
}

int UdpSender::send(uint32_t n, const TYPECPX* samples) {
    if (m_sock < 0) return -1;
    const void* data = samples;
    size_t bytes = static_cast<size_t>(n) * sizeof(TYPECPX);
    if (m_format == CS16) {
        if (m_scratch.size() < static_cast<size_t>(n) * 2) m_scratch.resize(static_cast<size_t>(n) * 2);
        const float* in = reinterpret_cast<const float*>(samples);
        for (size_t i = 0; i < static_cast<size_t>(n) * 2; i++) m_scratch[i] = float_to_cs16(in[i]);
        data = m_scratch.data();
        // Two 16-bit values per sample: 100 samples make 400 bytes instead of 800.
        bytes = static_cast<size_t>(n) * 4;
    }
    ssize_t sent;
    do {
        // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; an interrupted send is retried.
        sent = sendto(m_sock, data, bytes, MSG_NOSIGNAL, reinterpret_cast<const struct sockaddr*>(&m_address),
                      sizeof(m_address));
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes) ? 1 : -1;
}
