#include "sampledata/flatiqfilewriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "sampledata/filewritelock.h"
#include "sampledata/sampleconvert.h"
#include "sampledata/stoppableopen.h"

namespace {
const char* kAppendSig = "virtual void FlatIQFileWriter::append(CpxBlock*, int)";
// Samples converted at a time for CS16 and CS8.
constexpr size_t kConvertPiece = 65536;

size_t bytes_per_sample(int format) {
    switch (format) {
        case FlatIQFileWriter::CS16: return 4;
        case FlatIQFileWriter::CS8: return 2;
        default: return 8;
    }
}
}  // namespace

FlatIQFileWriter::FlatIQFileWriter(const char* path, int format, bool fromStart)
    : m_path(path ? path : ""), m_fromStart(fromStart), m_format(format) {}

FlatIQFileWriter::~FlatIQFileWriter() { closeFd(); }

void FlatIQFileWriter::closeFd() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (m_holding) m_lock->unlock();
    m_holding = false;
    m_lock.reset();
}

bool FlatIQFileWriter::prepare() {
    // A FIFO is opened by the writer once a reader is there.
    if (is_fifo_path(m_path.c_str())) return true;
    return openFile(true);
}

bool FlatIQFileWriter::openFile(bool report) {
    if (m_fd >= 0) return true;
    // A file given open is written through that descriptor only: once it is
    // closed (after a failed write) nothing is opened by the name.
    if (fileGiven() && (m_fd = takeGivenFile()) < 0) return false;
    int flags = O_WRONLY | O_CREAT;
    // Only the first open replaces a former content: after a failed write the
    // file is opened again behind what was already written.
    if (m_fromStart && !m_openedOnce)
        flags |= O_TRUNC;
    else
        flags |= O_APPEND;
    // A FIFO without reader is waited for until the writer is cancelled.
    if (m_fd < 0) m_fd = stoppable_open(m_path.c_str(), flags, 0666, [this] { return cancelled(); });
    if (m_fd < 0) {
        if (report && errno != ECANCELED) {
            if (m_fromStart)
                fprintf(stderr, "%s() cannot open file for append/writing: %s\n", kAppendSig, m_path.c_str());
            else
                fprintf(stderr, "%s() cannot open file for writing: %s\n", kAppendSig, m_path.c_str());
            fflush(stderr);
        }
        m_fd = -1;
        return false;
    }
    m_openedOnce = true;
    struct stat st;
    const bool known = fstat(m_fd, &st) == 0;
    m_isFifo = known && S_ISFIFO(st.st_mode);
    m_lock = known ? FileWriteLock::of(st) : nullptr;
    if (m_isFifo) {
        m_pipeSize = fifo_prepare(m_fd);
    } else {
        m_pipeSize = -1;
    }
    return true;
}

const void* FlatIQFileWriter::convert(const CpxBlock* b, const void* start, size_t n, size_t* bytes) {
    *bytes = n * bytes_per_sample(m_format);
    if (b->floatdata && m_format == CF32) return start;
    if (!b->floatdata && m_format == CS16) return start;
    if (m_scratch.size() < *bytes) m_scratch.resize(*bytes + 1024);
    if (b->floatdata) {
        const float* in = static_cast<const float*>(start);
        if (m_format == CS16) {
            int16_t* out = reinterpret_cast<int16_t*>(m_scratch.data());
            float_to_cs16_array(in, out, 2 * n);
        } else {
            int8_t* out = reinterpret_cast<int8_t*>(m_scratch.data());
            for (size_t i = 0; i < 2 * n; i++) out[i] = float_to_cs8(in[i]);
        }
    } else {
        const int16_t* in = static_cast<const int16_t*>(start);
        if (m_format == CS8) {
            int8_t* out = reinterpret_cast<int8_t*>(m_scratch.data());
            for (size_t i = 0; i < 2 * n; i++) out[i] = static_cast<int8_t>(in[i] / 256);
        } else {
            float* out = reinterpret_cast<float*>(m_scratch.data());
            for (size_t i = 0; i < 2 * n; i++) out[i] = static_cast<float>(in[i]) / 32767.0f;
        }
    }
    return m_scratch.data();
}

bool FlatIQFileWriter::writeFile(const char* data, size_t bytes) {
    while (bytes > 0) {
        ssize_t n = ::write(m_fd, data, bytes);
        if (n > 0) {
            data += n;
            bytes -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Disk full or an I/O error: write() cuts the block back and lets go
        // of the file; the next block opens it again.
        setWriteError(n < 0 ? errno : ENOSPC);
        return false;
    }
    return true;
}

bool FlatIQFileWriter::writeFifo(const char* data, size_t bytes, size_t total) {
    const FifoWriteResult r = fifo_write_paced(m_fd, &m_pipeSize, data, bytes, total, [this] { return cancelled(); });
    // A reader that went: the rest of the block is dropped; the next block
    // waits for a new reader.
    if (r == FIFO_READER_GONE) closeFd();
    return r == FIFO_WRITTEN;
}

bool FlatIQFileWriter::writeBytes(const void* data, size_t bytes, size_t total) {
    return m_isFifo ? writeFifo(static_cast<const char*>(data), bytes, total)
                    : writeFile(static_cast<const char*>(data), bytes);
}

bool FlatIQFileWriter::write(const CpxBlock* block, int channel) {
    // A refused block that was not cut back stays as it is: the file is
    // opened again behind it.
    if (m_holding) closeFd();
    setWriteError(0);
    if (!block) return true;
    if (!openFile(true)) return false;
    if (block->length == 0) return true;
    const char* start = static_cast<const char*>(channelStart(block, channel));
    if (!start) return true;
    size_t n = block->length;
    size_t total = n * bytes_per_sample(m_format);
    size_t inSize = block_sample_size(block);
    // Converted a piece at a time, so that no block needs a buffer of its size.
    size_t piece = (block->floatdata && m_format == CF32) || (!block->floatdata && m_format == CS16) ? n
                                                                                                    : kConvertPiece;
    // A failed write can be cut back to the size the file has before the
    // block. The file's lock is held from that mark through the block, and
    // after a refused one until its cut-back (or the next block, or the
    // close): what other writers of this program append lands before the
    // mark or after the cut, and stays.
    if (m_lock && !m_lock->lock([this] { return cancelled(); })) return false;
    struct stat st;
    if (m_lock && fstat(m_fd, &st) == 0) m_wholeSize = static_cast<uint64_t>(st.st_size);
    bool ok = true;
    for (size_t at = 0; at < n && ok; at += piece) {
        size_t count = n - at < piece ? n - at : piece;
        size_t bytes = 0;
        const void* data = convert(block, start + at * inSize, count, &bytes);
        ok = writeBytes(data, bytes, total);
    }
    if (!ok && !m_isFifo && writeError() != 0) {
        // Disk full or an I/O error: the file is let go of (the next block
        // opens it again) once the caller has had the chance to cut it back.
        if (m_lock)
            m_holding = true;
        else
            closeFd();
        return false;
    }
    if (m_lock) m_lock->unlock();
    return ok;
}

bool FlatIQFileWriter::dropPartialBlock() {
    if (m_isFifo || m_path.empty()) return true;
    // A regular file is cut through its descriptor, under the lock still
    // held since the refused write; a device by its name.
    const bool ok = m_fd >= 0 ? ftruncate(m_fd, static_cast<off_t>(m_wholeSize)) == 0
                              : ::truncate(m_path.c_str(), static_cast<off_t>(m_wholeSize)) == 0;
    if (m_holding) closeFd();
    return ok;
}

bool FlatIQFileWriter::close() {
    bool ok = true;
    // A file whose write was refused has answered already.
    if (m_holding) closeFd();
    if (m_fd >= 0) ok = ::close(m_fd) == 0;
    m_fd = -1;
    m_lock.reset();
    m_scratch.clear();
    m_scratch.shrink_to_fit();
    return ok;
}
