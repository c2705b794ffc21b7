#include "sampledata/waveiqfilereader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "base/diag.h"
#include "sampledata/stoppableopen.h"

namespace {
constexpr sf_count_t kReadPiece = 32768;
}

WaveIQFileReader::WaveIQFileReader(const char* path, const StopPredicate& stop) : m_path(path ? path : "") {
    if (!path) return;
    memset(&m_info, 0, sizeof(m_info));
    int fd = stoppable_open(path, O_RDONLY, 0, stop);
    if (fd < 0) return;
    struct stat st;
    bool sized = fstat(fd, &st) == 0;
    // libsndfile closes the descriptor, also when it cannot use it.
    m_file = sf_open_fd(fd, SFM_READ, &m_info, SF_TRUE);
    if (!m_file) return;
    if (m_info.channels != 2) {
        diag_err("%s() Cannot import file : %s, only one channel declared (mono).\n",
                 "WaveIQFileReader::WaveIQFileReader(char*)", path);
        sf_close(m_file);
        m_file = nullptr;
        memset(&m_info, 0, sizeof(m_info));
        return;
    }
    sf_count_t end = sf_seek(m_file, 0, SEEK_END);
    if (end > 0) m_frameCount = end;
    // A header may claim more frames than the file holds; no encoding stores a
    // stereo frame in less than one byte.
    if (sized && m_frameCount > static_cast<int64_t>(st.st_size)) m_frameCount = st.st_size;
    sf_seek(m_file, 0, SEEK_SET);
}

WaveIQFileReader::~WaveIQFileReader() {
    if (m_file) sf_close(m_file);
}

CpxBlock* WaveIQFileReader::readBlock(uint32_t maxSamples) {
    CpxBlock* b = begin_reader_block(m_file != nullptr, m_position, m_frameCount, maxSamples);
    if (!b) return nullptr;
    b->sampleRate = m_info.samplerate > 0 ? static_cast<uint64_t>(m_info.samplerate) : 0;
    sf_count_t got = sf_readf_float(m_file, reinterpret_cast<float*>(b->samples), b->capacity);
    if (got < 1) got = 0;
    m_position += got;
    return end_reader_block(b, static_cast<size_t>(got));
}

bool WaveIQFileReader::rewind() {
    if (!m_file) return false;
    m_position = 0;
    return sf_seek(m_file, 0, SEEK_SET) == 0;
}

TYPECPX* WaveIQFileReader::readAll() {
    if (!m_file || m_frameCount <= 0) return nullptr;
    if (static_cast<uint64_t>(m_frameCount) > SIZE_MAX / sizeof(TYPECPX)) return nullptr;
    size_t bytes = static_cast<size_t>(m_frameCount) * sizeof(TYPECPX);
    TYPECPX* out = static_cast<TYPECPX*>(alloc_sample_memory(bytes, 64, false));
    if (!out) return nullptr;
    if (sf_seek(m_file, 0, SEEK_SET) != 0) {
        free_sample_buffer(out);
        return nullptr;
    }
    int64_t got = 0;
    while (got < m_frameCount) {
        sf_count_t want = m_frameCount - got < kReadPiece ? m_frameCount - got : kReadPiece;
        sf_count_t n = sf_readf_float(m_file, reinterpret_cast<float*>(out + got), want);
        if (n <= 0) break;
        got += n;
    }
    m_position = got;
    if (got == 0) {
        free_sample_buffer(out);
        return nullptr;
    }
    // Frames the header promised but the file did not hold are not counted.
    memset(out + got, 0, bytes - static_cast<size_t>(got) * sizeof(TYPECPX));
    m_frameCount = got;
    return out;
}
