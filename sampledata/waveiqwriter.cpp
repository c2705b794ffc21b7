#include "sampledata/waveiqwriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/diag.h"
#include "base/numbers.h"
#include "sampledata/sampleconvert.h"
#include "sampledata/stoppableopen.h"

namespace {
const char* kAppendSig = "virtual void WaveIQWriter::append(CpxBlock*, int)";
const char* kFloatSig = "void WaveIQWriter::appendFloat(FloatBlock*)";
// Frames converted to 16-bit values at a time.
constexpr sf_count_t kConvertFrames = 32768;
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

bool WaveIQWriter::create(double rate, int channels, const char* signature) {
    // The header holds the rate as a positive 32-bit number (libsndfile as an
    // int): a rate it cannot carry is refused before the file is made.
    int irate = 0;
    if (!truncateToInteger(rate, &irate) || irate < 1) {
        diag_err("%s(%s) sample rate %.0f Hz refused: a WAV file carries 1 to 2147483647 Hz.\n", signature,
                 m_path.c_str(), rate);
        m_failed = true;
        setWriteError(EINVAL);
        return false;
    }
    memset(&m_info, 0, sizeof(m_info));
    m_info.samplerate = irate;
    m_info.channels = channels;
    m_info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    m_sampleRate = irate;
    // The file is opened here so that it gets the usual mode (0666 less the
    // umask); a FIFO without reader is waited for until the writer is cancelled.
    int fd = fileGiven() ? takeGivenFile()
                         : stoppable_open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666, [this] { return cancelled(); });
    // libsndfile closes the descriptor itself when it cannot use it.
    if (fd >= 0) m_file = sf_open_fd(fd, SFM_WRITE, &m_info, SF_TRUE);
    diag_out("%s(%s) file created.\n", signature, m_path.c_str());
    if (!m_file) {
        m_failed = true;
        // A cancelled wait for a FIFO's reader is no failure of the file.
        if (fd >= 0 || !cancelled()) setWriteError(fd < 0 && errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool WaveIQWriter::writeFrames(const void* start, bool isFloat, sf_count_t n, const char* signature, double rate) {
    const uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(m_info.channels) * 2;
    if (m_dataBytes + bytes > kWavDataLimit) {
        if (!m_fullReported)
            diag_err("%s(%s) a WAV file holds at most %llu bytes of samples: a block of %ld frames is refused.\n",
                     signature, m_path.c_str(), static_cast<unsigned long long>(kWavDataLimit),
                     static_cast<long>(n));
        m_fullReported = true;
        setWriteError(EFBIG);
        return false;
    }
    sf_count_t wrote = 0;
    errno = 0;
    if (!isFloat) {
        wrote = sf_writef_short(m_file, static_cast<const short*>(start), n);
    } else {
        const float* in = static_cast<const float*>(start);
        const size_t values = static_cast<size_t>(kConvertFrames) * static_cast<size_t>(m_info.channels);
        if (m_scratch.size() < values) m_scratch.resize(values);
        while (wrote < n) {
            sf_count_t piece = n - wrote < kConvertFrames ? n - wrote : kConvertFrames;
            size_t count = static_cast<size_t>(piece) * static_cast<size_t>(m_info.channels);
            float_to_cs16_array(in + static_cast<size_t>(wrote) * static_cast<size_t>(m_info.channels),
                                m_scratch.data(), count);
            sf_count_t w = sf_writef_short(m_file, m_scratch.data(), piece);
            if (w > 0) wrote += w;
            if (w != piece) break;
        }
    }
    // libsndfile leaves the errno of the write the file refused.
    const int err = wrote == n ? 0 : (errno != 0 ? errno : EIO);
    if (wrote > 0) m_dataBytes += static_cast<uint64_t>(wrote) * static_cast<uint64_t>(m_info.channels) * 2;
    if (wrote == n) m_wholeFrames = m_dataBytes / (static_cast<uint64_t>(m_info.channels) * 2);
    else setWriteError(err);
    // The header names what the file holds now, whatever ends the program next.
    sf_command(m_file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    diag_out("%s() wrote %ld at %f Hz.\n", signature, static_cast<long>(wrote), rate);
    return wrote == n;
}

bool WaveIQWriter::write(const CpxBlock* block, int channel) {
    if (!block) return true;
    if (!m_file && !m_failed) create(static_cast<double>(block->sampleRate), 2, kAppendSig);
    if (!m_file) return false;
    if (block->length == 0) return true;
    const void* start = channelStart(block, channel);
    if (!start || m_info.channels != 2) return true;
    return writeFrames(start, block->floatdata != 0, block->length, kAppendSig,
                       static_cast<double>(block->sampleRate));
}

bool WaveIQWriter::appendFloat(const FloatBlock* block) {
    if (!block) return true;
    if (!m_file && !m_failed) create(block->sampleRate, 1, kFloatSig);
    if (!m_file) return false;
    if (block->length == 0 || !block->samples) return true;
    if (m_info.channels != 1) return false;
    return writeFrames(block->samples, true, block->length, kFloatSig, block->sampleRate);
}

bool WaveIQWriter::dropPartialBlock() {
    if (!m_file) return true;
    sf_count_t frames = static_cast<sf_count_t>(m_wholeFrames);
    bool ok = sf_command(m_file, SFC_FILE_TRUNCATE, &frames, sizeof(frames)) == 0;
    m_dataBytes = m_wholeFrames * static_cast<uint64_t>(m_info.channels) * 2;
    sf_command(m_file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    return ok;
}

bool WaveIQWriter::close() {
    if (!m_file) return !m_failed;
    sf_write_sync(m_file);
    bool ok = sf_error(m_file) == SF_ERR_NO_ERROR;
    ok = sf_close(m_file) == 0 && ok;
    m_file = nullptr;
    return ok;
}
