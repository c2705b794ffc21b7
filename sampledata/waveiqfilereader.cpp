#include "sampledata/waveiqfilereader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/diag.h"
#include "sampledata/stoppableopen.h"

namespace {
constexpr sf_count_t kReadPiece = 32768;
// Bytes of a refused file's start looked at for the reason.
constexpr size_t kHeaderLook = 4096;

uint32_t le(const unsigned char* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

// Why libsndfile refuses a WAV file, told from its first `n` bytes (the whole
// file when n == size) where the header shows it; else empty.
std::string header_failure(const unsigned char* b, size_t n, int64_t size) {
    if (size == 0) return "the file is empty";
    const bool whole = static_cast<int64_t>(n) == size;
    const std::string cut = "its header is cut short at " + std::to_string(size) + " bytes";
    if (n < 12) return whole ? cut : std::string();
    if ((memcmp(b, "RIFF", 4) != 0 && memcmp(b, "RF64", 4) != 0) || memcmp(b + 8, "WAVE", 4) != 0)
        return "it is not a WAV file (no RIFF WAVE header)";
    bool fmt = false;
    for (size_t at = 12; at + 8 <= n;) {
        const uint32_t len = le(b + at + 4, 4);
        if (memcmp(b + at, "fmt ", 4) == 0) {
            if (at + 8 + 16 > n) return whole ? cut : std::string();
            const unsigned char* f = b + at + 8;
            const uint32_t tag = le(f, 2), channels = le(f + 2, 2), rate = le(f + 4, 4), bits = le(f + 14, 2);
            if (channels == 0) return "its header declares 0 channels";
            if (rate == 0) return "its header declares a sample rate of 0 Hz";
            if (tag == 1 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
                return "its PCM samples of " + std::to_string(bits) + " bits are not read (8 to 32 bits are)";
            fmt = true;
        } else if (memcmp(b + at, "data", 4) == 0) {
            return fmt ? std::string() : "its header has no 'fmt ' chunk before its samples";
        }
        at += 8 + static_cast<size_t>(len) + (len & 1);
    }
    return whole ? cut : std::string();
}

// The reason a file that libsndfile refused gives, from the start of the
// file read before (n < 0: not read).
std::string refusal(const unsigned char* head, ssize_t n, int64_t size) {
    std::string why;
    if (n >= 0) why = header_failure(head, static_cast<size_t>(n), size);
    if (why.empty()) {
        // libsndfile keeps the reason of a failed open in one place for all
        // threads: a refusal elsewhere at the same moment may change it.
        why = sf_error_number(sf_error(nullptr));
        if (!why.empty() && why.back() == '.') why.pop_back();
    }
    return why;
}
}  // namespace

WaveIQFileReader::WaveIQFileReader(const char* path, const StopPredicate& stop) : m_path(path ? path : "") {
    if (!path) return;
    memset(&m_info, 0, sizeof(m_info));
    int fd = stoppable_open(path, O_RDONLY, 0, stop);
    if (fd < 0) {
        setFailure(open_failure(errno));
        return;
    }
    struct stat st;
    bool sized = fstat(fd, &st) == 0;
    // The start of a regular file, to tell why libsndfile refuses it.
    unsigned char head[kHeaderLook];
    const ssize_t headBytes = sized && S_ISREG(st.st_mode) ? pread(fd, head, sizeof(head), 0) : -1;
    // libsndfile closes the descriptor, also when it cannot use it.
    m_file = sf_open_fd(fd, SFM_READ, &m_info, SF_TRUE);
    if (!m_file) {
        setFailure(refusal(head, headBytes, sized ? st.st_size : -1));
        return;
    }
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
    if (m_frameCount <= 0) setFailure("the file holds no samples");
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
        setFailure("its samples could not be read");
        return nullptr;
    }
    // Frames the header promised but the file did not hold are not counted.
    memset(out + got, 0, bytes - static_cast<size_t>(got) * sizeof(TYPECPX));
    m_frameCount = got;
    return out;
}
