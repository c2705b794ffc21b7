#include "sampledata/flatiqfilereader.h"

#include <cstring>

#include "sampledata/sampleconvert.h"
#include "sampledata/stoppableopen.h"

namespace {
constexpr float kBlockScale = 1.0f / 2047.0f;   // block by block: 12-bit full scale
constexpr float kWholeScale = 1.0f / 32767.0f;  // whole file: 16-bit full scale
constexpr size_t kReadPiece = 1 << 16;          // samples converted per read when reading CS16 whole

int bytes_per_sample(int format) { return format == FlatIQFileReader::CS16 ? 4 : 8; }

}  // namespace

FlatIQFileReader::FlatIQFileReader(const char* path, int format, const StopPredicate& stop)
    : m_format(format), m_path(path ? path : ""), m_bytesPerSample(bytes_per_sample(format)) {
    if (!path) return;
    m_file = stoppable_fopen_read(path, stop);
    if (!m_file) return;
    if (fseeko(m_file, 0, SEEK_END) != 0) {
        fclose(m_file);
        m_file = nullptr;
        return;
    }
    off_t size = ftello(m_file);
    if (size < 0 || fseeko(m_file, 0, SEEK_SET) != 0) {
        fclose(m_file);
        m_file = nullptr;
        return;
    }
    m_fileSize = size;
    m_sampleCount = m_fileSize / m_bytesPerSample;
    m_position = 0;
}

FlatIQFileReader::~FlatIQFileReader() {
    if (m_file) fclose(m_file);
}

CpxBlock* FlatIQFileReader::readBlock(uint32_t maxSamples) {
    CpxBlock* b = begin_reader_block(m_file != nullptr, m_position, m_sampleCount, maxSamples);
    if (!b) return nullptr;
    const uint32_t n = b->capacity;
    size_t got;
    if (m_format == CS16) {
        if (m_scratch.size() < static_cast<size_t>(n) * 2) m_scratch.resize(static_cast<size_t>(n) * 2);
        got = fread(m_scratch.data(), 4, n, m_file);
        cs16_to_cpx(m_scratch.data(), b->cpx(), got, kBlockScale);
    } else {
        got = fread(b->samples, sizeof(TYPECPX), n, m_file);
    }
    // A read that yields nothing (the file shrank, or a read error) is the end.
    m_position = got == 0 ? m_sampleCount : m_position + static_cast<int64_t>(got);
    return end_reader_block(b, got);
}

bool FlatIQFileReader::rewind() {
    if (!m_file) return false;
    if (fseeko(m_file, 0, SEEK_SET) != 0) {
        fclose(m_file);
        m_file = nullptr;
        return false;
    }
    clearerr(m_file);
    m_position = 0;
    return true;
}

TYPECPX* FlatIQFileReader::readAll(int format) {
    if (!m_file) return nullptr;
    if (format != m_format) {
        m_format = format;
        m_bytesPerSample = bytes_per_sample(format);
        m_sampleCount = m_fileSize / m_bytesPerSample;
    }
    if (m_sampleCount < 1 || fseeko(m_file, 0, SEEK_SET) != 0) return nullptr;
    if (static_cast<uint64_t>(m_sampleCount) > SIZE_MAX / sizeof(TYPECPX)) return nullptr;
    size_t count = static_cast<size_t>(m_sampleCount);
    TYPECPX* out = static_cast<TYPECPX*>(alloc_sample_memory(count * sizeof(TYPECPX), 64, false));
    if (!out) return nullptr;
    size_t got = 0;
    if (m_format == CS16) {
        std::vector<int16_t> piece(kReadPiece * 2);
        while (got < count) {
            size_t want = count - got < kReadPiece ? count - got : kReadPiece;
            size_t n = fread(piece.data(), 4, want, m_file);
            cs16_to_cpx_uncached(piece.data(), out + got, n, kWholeScale);
            got += n;
            if (n < want) break;
        }
    } else {
        got = fread(out, sizeof(TYPECPX), count, m_file);
    }
    fclose(m_file);
    m_file = nullptr;
    if (got == 0) {
        free_sample_buffer(out);
        m_sampleCount = 0;
        return nullptr;
    }
    // A file that shrank meanwhile gives the samples that were there.
    if (got < count) memset(out + got, 0, (count - got) * sizeof(TYPECPX));
    m_sampleCount = static_cast<int64_t>(got);
    m_position = m_sampleCount;
    return out;
}
