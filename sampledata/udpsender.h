// Sends the samples of blocks to one IPv4 address and port, one UDP
// datagram per block, as raw interleaved I/Q without header.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <vector>

#include "sampledata/cpxblock.h"

class UdpSender {
public:
    enum Format { CF32 = 0, CS16 = 1 };

    UdpSender(const char* host, int port, int format);
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // False when the host is not a dotted IPv4 address.
    bool hasAddress() const { return m_hasAddress; }

    // 0 for a null block; 1 when the first channel's samples were sent (or
    // there were none); -1 when the send failed.
    int sendBlock(const CpxBlock* block);
    // 1, or -1 when the datagram could not be sent.
    int send(uint32_t n, const TYPECPX* samples);

private:
    int m_sock = -1;
    int m_format;
    std::vector<int16_t> m_scratch;
    struct sockaddr_in m_address {};
    bool m_hasAddress = false;
};
