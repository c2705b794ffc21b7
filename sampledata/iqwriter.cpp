/*
 * Base writer code: it holds a descriptor handed over by giveFile until a subclass takes it, and
 * closes it if it is never taken. It also locates a channel within a block.
 */
#include "sampledata/iqwriter.h"

#include <unistd.h>

IQWriter::~IQWriter() {
    if (m_givenFd >= 0) ::close(m_givenFd);
}

void IQWriter::giveFile(int fd) {
    if (m_givenFd >= 0) ::close(m_givenFd);
    m_givenFd = fd;
    m_fileGiven = true;
}

int IQWriter::takeGivenFile() {
    const int fd = m_givenFd;
    m_givenFd = -1;
    return fd;
}

const void* IQWriter::channelStart(const CpxBlock* b, int channel) {
    if (!b || !b->samples) return nullptr;
    if (channel < 2) return b->samples;
    if (static_cast<uint32_t>(channel) >= b->channels) return nullptr;
    // Channels lie one after another, each length samples long. Channel 2 of a 1000-sample block
    // starts 2000 samples in.
    size_t offset = static_cast<size_t>(channel) * b->length * block_sample_size(b);
    return static_cast<const char*>(b->samples) + offset;
}
