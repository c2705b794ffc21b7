#include "sampledata/flatiqfilereader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "sampledata/sampleconvert.h"
#include "sampledata/stoppableopen.h"

namespace {
constexpr float kBlockScale = 1.0f / 2047.0f;   // block by block: 12-bit full scale
constexpr float kWholeScale = 1.0f / 32767.0f;  // whole file: 16-bit full scale
constexpr size_t kReadPiece = 1 << 16;          // samples converted per read when reading CS16 whole

constexpr size_t kFloatPiece = 4u << 20;        // samples read at once when reading CF32 whole
// A whole file of at least kParallelBytes is read in up to kMaxReaders ranges
// at once: one thread copies out of the page cache at well below what the
// memory takes.
constexpr size_t kParallelBytes = 16u << 20;
constexpr unsigned kMaxReaders = 4;

int bytes_per_sample(int format) { return format == FlatIQFileReader::CS16 ? 4 : 8; }

// Reads samples begin ... end - 1 of the file into out + begin (CS16
// converted with the whole-file scale); answers how many arrived, fewer when
// the file ended early or a read failed.
size_t read_range(int fd, int format, TYPECPX* out, size_t begin, size_t end) {
    const size_t size = static_cast<size_t>(bytes_per_sample(format));
    std::vector<int16_t> piece(format == FlatIQFileReader::CS16 ? kReadPiece * 2 : 0);
    size_t at = begin;
    while (at < end) {
        const size_t want = std::min(end - at, format == FlatIQFileReader::CS16 ? kReadPiece : kFloatPiece);
        char* dst = format == FlatIQFileReader::CS16 ? reinterpret_cast<char*>(piece.data())
                                                     : reinterpret_cast<char*>(out + at);
        const size_t bytes = want * size;
        size_t have = 0;
        while (have < bytes) {
            const ssize_t k = pread(fd, dst + have, bytes - have, static_cast<off_t>(at * size + have));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            have += static_cast<size_t>(k);
        }
        const size_t n = have / size;
        if (format == FlatIQFileReader::CS16) cs16_to_cpx_uncached(piece.data(), out + at, n, kWholeScale);
        at += n;
        if (n < want) break;
    }
    return at - begin;
}

// The first `count` samples of the file into `out`: the samples that arrived
// from the start on without a gap.
size_t read_whole(int fd, int format, TYPECPX* out, size_t count) {
    unsigned parts = 1;
    if (count * static_cast<size_t>(bytes_per_sample(format)) >= kParallelBytes)
        parts = std::max(1u, std::min(kMaxReaders, std::thread::hardware_concurrency()));
    // Ranges begin on page boundaries of the buffer.
    const size_t per = ((count + parts - 1) / parts + 511) & ~size_t(511);
    std::vector<size_t> got(parts, 0);
    std::vector<std::thread> readers;
    auto range = [&](unsigned i) {
        const size_t begin = std::min(count, per * i);
        try {
            got[i] = read_range(fd, format, out, begin, std::min(count, begin + per));
        } catch (const std::bad_alloc&) {
            got[i] = 0;  // no room for the conversion piece: the samples end before this range
        }
    };
    for (unsigned i = 1; i < parts; i++) {
        try {
            readers.emplace_back(range, i);
        } catch (const std::system_error&) {
            range(i);  // no thread to spare: this one reads the range too
        }
    }
    range(0);
    for (std::thread& t : readers) t.join();
    size_t total = 0;
    for (unsigned i = 0; i < parts; i++) {
        total += got[i];
        const size_t begin = std::min(count, per * i);
        if (got[i] < std::min(count, begin + per) - begin) break;
    }
    return total;
}

}  // namespace

FlatIQFileReader::FlatIQFileReader(const char* path, int format, const StopPredicate& stop)
    : m_format(format), m_path(path ? path : ""), m_bytesPerSample(bytes_per_sample(format)) {
    if (!path) return;
    m_file = stoppable_fopen_read(path, stop);
    if (!m_file) {
        setFailure(open_failure(errno));
        return;
    }
    if (fseeko(m_file, 0, SEEK_END) != 0) {
        setFailure(open_failure(errno));
        fclose(m_file);
        m_file = nullptr;
        return;
    }
    off_t size = ftello(m_file);
    if (size < 0 || fseeko(m_file, 0, SEEK_SET) != 0) {
        setFailure(open_failure(errno));
        fclose(m_file);
        m_file = nullptr;
        return;
    }
    m_fileSize = size;
    m_sampleCount = m_fileSize / m_bytesPerSample;
    m_position = 0;
    setFailure(size_failure(m_fileSize, m_bytesPerSample));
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
        setFailure(size_failure(m_fileSize, m_bytesPerSample));
    }
    if (m_sampleCount < 1 || fseeko(m_file, 0, SEEK_SET) != 0) return nullptr;
    if (static_cast<uint64_t>(m_sampleCount) > SIZE_MAX / sizeof(TYPECPX)) return nullptr;
    size_t count = static_cast<size_t>(m_sampleCount);
    TYPECPX* out = static_cast<TYPECPX*>(alloc_sample_memory(count * sizeof(TYPECPX), 64, false));
    if (!out) return nullptr;
    const size_t got = read_whole(fileno(m_file), m_format, out, count);
    fclose(m_file);
    m_file = nullptr;
    if (got == 0) {
        free_sample_buffer(out);
        m_sampleCount = 0;
        setFailure("its samples could not be read");
        return nullptr;
    }
    // A file that shrank meanwhile gives the samples that were there.
    if (got < count) memset(out + got, 0, (count - got) * sizeof(TYPECPX));
    m_sampleCount = static_cast<int64_t>(got);
    m_position = m_sampleCount;
    return out;
}
