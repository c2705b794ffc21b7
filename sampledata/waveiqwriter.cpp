#include "sampledata/waveiqwriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/diag.h"
#include "base/numbers.h"
#include "sampledata/stoppableopen.h"

namespace {
const char* kAppendSig = "virtual void WaveIQWriter::append(CpxBlock*, int)";
const char* kFloatSig = "void WaveIQWriter::appendFloat(FloatBlock*)";

int rate_as_int(double rate) { return clampToInteger<int>(rate, 0, INT_MAX); }
}  // namespace

WaveIQWriter::WaveIQWriter(const char* path) : m_path(path ? path : "") {}

WaveIQWriter::~WaveIQWriter() { close(); }

bool WaveIQWriter::prepare() {
    // A FIFO is opened with the first block, once a reader is there.
    if (is_fifo_path(m_path.c_str())) return true;
    int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool WaveIQWriter::create(int rate, int channels, const char* signature) {
    memset(&m_info, 0, sizeof(m_info));
    m_info.samplerate = rate;
    m_info.channels = channels;
    m_info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    m_sampleRate = rate;
    // The file is opened here so that it gets the usual mode (0666 less the
    // umask); a FIFO without reader is waited for until the writer is cancelled.
    int fd = stoppable_open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666, [this] { return cancelled(); });
    // libsndfile closes the descriptor itself when it cannot use it.
    if (fd >= 0) m_file = sf_open_fd(fd, SFM_WRITE, &m_info, SF_TRUE);
    diag_out("%s(%s) file created.\n", signature, m_path.c_str());
    if (!m_file) {
        m_failed = true;
        return false;
    }
    sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

bool WaveIQWriter::write(const CpxBlock* block, int channel) {
    if (!block) return true;
    bool ok = true;
    if (!m_file && !m_failed) create(rate_as_int(static_cast<double>(block->sampleRate)), 2, kAppendSig);
    if (!m_file) {
        ok = false;
    } else if (block->length > 0) {
        const void* start = channelStart(block, channel);
        if (start && m_info.channels == 2) {
            sf_count_t n = block->length;
            sf_count_t wrote = block->floatdata ? sf_writef_float(m_file, static_cast<const float*>(start), n)
                                                : sf_writef_short(m_file, static_cast<const short*>(start), n);
            diag_out("%s() wrote %ld at %f Hz.\n", kAppendSig, static_cast<long>(wrote),
                     static_cast<double>(block->sampleRate));
            ok = wrote == n;
        }
    }
    return ok;
}

bool WaveIQWriter::appendFloat(const FloatBlock* block) {
    if (!block) return true;
    if (!m_file && !m_failed) create(rate_as_int(block->sampleRate), 1, kFloatSig);
    if (!m_file) return false;
    if (block->length == 0 || !block->samples) return true;
    if (m_info.channels != 1) return false;
    sf_count_t n = block->length;
    sf_count_t wrote = sf_writef_float(m_file, block->samples, n);
    diag_out("%s() wrote %ld at %f Hz.\n", kFloatSig, static_cast<long>(wrote), block->sampleRate);
    return wrote == n;
}

bool WaveIQWriter::close() {
    if (!m_file) return !m_failed;
    sf_write_sync(m_file);
    bool ok = sf_error(m_file) == SF_ERR_NO_ERROR;
    ok = sf_close(m_file) == 0 && ok;
    m_file = nullptr;
    return ok;
}
