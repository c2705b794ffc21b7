#include "sampledata/iqfiles.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/diag.h"
#include "base/repeatlimiter.h"
#include "sampledata/flatiqfilereader.h"
#include "sampledata/flatiqfilewriter.h"
#include "sampledata/iqblockfilereader.h"
#include "sampledata/replacingfile.h"
#include "sampledata/waveiqfilereader.h"
#include "sampledata/waveiqwriter.h"

namespace {

struct Ending {
    const char* text;
    IQFileKind kind;
    unsigned uses;  // bits of IQFileUse
};
constexpr unsigned kAll = 1u << IQUSE_LOAD | 1u << IQUSE_SAVE | 1u << IQUSE_QUEUE_READ | 1u << IQUSE_QUEUE_WRITE;
const Ending kEndings[] = {
    {".wav", IQFILE_WAV, kAll},
    {".cf32", IQFILE_CF32, kAll},
    {".fc32", IQFILE_CF32, 1u << IQUSE_LOAD | 1u << IQUSE_SAVE | 1u << IQUSE_QUEUE_WRITE},
    {".iq32", IQFILE_CF32, 1u << IQUSE_LOAD | 1u << IQUSE_SAVE},
    {".cs16", IQFILE_CS16, kAll},
    {".cs8", IQFILE_CS8, 1u << IQUSE_SAVE | 1u << IQUSE_QUEUE_WRITE},
};

bool ends_with_nocase(const char* s, size_t n, const char* end) {
    size_t m = strlen(end);
    return n >= m && strncasecmp(s + n - m, end, m) == 0;
}

// A one-channel block around a buffer of n samples read from a file.
CpxBlock* wrap_samples(TYPECPX* samples, uint32_t n, uint64_t rate, int64_t centre) {
    CpxBlock* b = new_cpx_block(0, 1);
    if (!b) {
        free_sample_buffer(samples);
        return nullptr;
    }
    b->samples = samples;
    b->length = b->capacity = n;
    b->sampleRate = rate;
    b->centerFrequency = centre;
    b->timestamp = nowMs();
    b->id = 0;
    return b;
}

// The failures of saves and appends that a script's loop can repeat (a full
// disk), each told once an episode and then counted, per task (a task is one
// thread) and per path: a save or append that succeeds there ends its episode.
RepeatLimiter& saveRepeats() {
    static thread_local RepeatLimiter repeats;
    return repeats;
}
RepeatLimiter& appendRepeats() {
    static thread_local RepeatLimiter repeats;
    return repeats;
}
RepeatLimiter& wavAppendRepeats() {
    static thread_local RepeatLimiter repeats;
    return repeats;
}

// Writes a whole file through `writer` (whose path is `path`) with `write`.
// A regular file is written under a temporary name and renamed over the path
// once complete, so that the path keeps the former whole file until then and
// a refused write leaves it as it was; a FIFO or a device is written in place.
bool save_whole_file(IQWriter& writer, const char* path, const std::function<bool()>& write) {
    ReplacingFile file(path);
    const int fd = file.create();
    if (fd < 0 && !file.inPlace()) {
        saveRepeats().tellAtf(path, "Saving %s failed: %s\n", path, strerror(errno));
        return false;
    }
    if (fd >= 0) writer.giveFile(fd);
    bool ok = write();
    int err = writer.writeError();
    errno = 0;
    if (!writer.close() && ok) {
        ok = false;
        err = errno != 0 ? errno : EIO;
    }
    if (ok && fd >= 0 && !file.commit()) {
        ok = false;
        err = errno;
    }
    // A rate or size the writer refuses it has told itself.
    if (!ok && err != 0 && err != EINVAL && err != EFBIG) {
        if (fd >= 0 && file.keptFormer())
            saveRepeats().tellAtf(path, "Saving %s failed: %s; the file is as it was\n", path, strerror(err));
        else
            saveRepeats().tellAtf(path, "Saving %s failed: %s\n", path, strerror(err));
    }
    if (ok) saveRepeats().endOf(path);
    return ok;
}

// Appends to a raw file with `write`; what a refused write left behind is cut
// off again, so that the file ends as it was before.
bool append_to_file(IQWriter& writer, const char* path, const std::function<bool()>& write) {
    bool ok = write();
    const int err = writer.writeError();
    bool cut = true;
    if (!ok && err != 0) cut = writer.dropPartialBlock();
    ok = writer.close() && ok;
    if (err != 0 && err != EINVAL && err != EFBIG) {
        if (cut)
            appendRepeats().tellAtf(path, "Appending to %s failed: %s; the file is cut back to its former end\n", path,
                                    strerror(err));
        else
            appendRepeats().tellAtf(path, "Appending to %s failed: %s; the file could not be cut back to its former end\n",
                                    path, strerror(err));
    }
    if (ok) appendRepeats().endOf(path);
    return ok;
}

}  // namespace

IQFileKind iq_file_kind(const char* name, IQFileUse use) {
    if (!name) return IQFILE_NONE;
    const char* slash = strrchr(name, '/');
    const char* own = slash ? slash + 1 : name;
    size_t n = strlen(own);
    for (const Ending& e : kEndings)
        if ((e.uses & 1u << use) && ends_with_nocase(own, n, e.text)) return e.kind;
    return IQFILE_NONE;
}

void report_load_failure(const char* path, const std::string& why) {
    if (!why.empty()) diag_err("Loading %s failed: %s\n", path, why.c_str());
}

CpxBlock* load_iq_file(const char* name, const char* path, bool* clearOld, const StopPredicate& cancel) {
    *clearOld = false;
    // More samples than one block holds.
    const auto tooMany = [](int64_t n) {
        return "it holds " + std::to_string(n) + " samples, more than a block holds (" + std::to_string(UINT32_MAX) +
               ")";
    };
    switch (iq_load_kind(name)) {
        case IQFILE_WAV: {
            WaveIQFileReader r(path, cancel);
            int64_t frames = r.getSampleCount();
            if (frames > UINT32_MAX) report_load_failure(path, tooMany(frames));
            if (frames <= 0 || frames > UINT32_MAX) {
                report_load_failure(path, r.failure());
                return nullptr;
            }
            TYPECPX* s = r.readAll();
            if (!s) {
                report_load_failure(path, r.failure());
                return nullptr;
            }
            float rate = r.getSampleRate();
            return wrap_samples(s, static_cast<uint32_t>(r.getSampleCount()), rate > 0 ? static_cast<uint64_t>(rate) : 0,
                                0);
        }
        case IQFILE_CF32:
        case IQFILE_CS16: {
            int format = iq_load_kind(name) == IQFILE_CS16 ? FlatIQFileReader::CS16 : FlatIQFileReader::CF32;
            FlatIQFileReader r(path, format, cancel);
            if (r.getSampleCount() > UINT32_MAX) report_load_failure(path, tooMany(r.getSampleCount()));
            if (!r.isOpen() || r.getSampleCount() <= 0 || r.getSampleCount() > UINT32_MAX) {
                report_load_failure(path, r.failure());
                return nullptr;
            }
            TYPECPX* s = r.readAll(format);
            if (!s) {
                report_load_failure(path, r.failure());
                return nullptr;
            }
            return wrap_samples(s, static_cast<uint32_t>(r.getSampleCount()), 1000000, 0);
        }
        default: {
            IQBlockFileReader r;
            r.open(path, cancel);
            if (r.getTotalSamples() <= 0) {
                report_load_failure(path, r.failure());
                *clearOld = true;
                return nullptr;
            }
            int64_t total = r.readRest();
            TYPECPX* s = r.concatenate();
            if (!s) {
                report_load_failure(path, "its samples could not be read");
                return nullptr;
            }
            return wrap_samples(s, static_cast<uint32_t>(total), r.getSampleRate(), r.getCenterFrequency());
        }
    }
}

bool save_iq_block(const CpxBlock* block, const char* name, const char* path, bool append, int channel,
                   StopPredicate cancel) {
    if (!block || !block->samples || !block->floatdata) return false;
    IQFileKind kind = iq_save_kind(name);
    if (kind == IQFILE_NONE) return false;
    // The writer sees the first channel only (a one-channel view of the
    // samples, which stay with the block's owner).
    CpxBlock view = *block;
    view.channels = 1;
    view.capacity = block->length;
    view.timestamp = 0;
    view.gpsFix = 0;
    view.attribute = nullptr;
    view.id = 0;

    std::unique_ptr<IQWriter> writer;
    switch (kind) {
        case IQFILE_WAV:
            // Told once for a loop that appends to one WAV, then counted.
            if (append) wavAppendRepeats().tellAtf(path, "Append mode not supported in .WAV files. File [%s] truncated\n", name);
            writer.reset(new WaveIQWriter(path));
            break;
        case IQFILE_CF32: writer.reset(new FlatIQFileWriter(path, FlatIQFileWriter::CF32, !append)); break;
        case IQFILE_CS16: writer.reset(new FlatIQFileWriter(path, FlatIQFileWriter::CS16, !append)); break;
        default: writer.reset(new FlatIQFileWriter(path, FlatIQFileWriter::CS8, !append)); break;
    }
    writer->setCancel(std::move(cancel));
    const auto write = [&] { return writer->write(&view, channel); };
    // A WAV file is always written anew.
    if (append && kind != IQFILE_WAV) return append_to_file(*writer, path, write);
    return save_whole_file(*writer, path, write);
}

bool save_float_block_wav(const FloatBlock* block, const char* path, StopPredicate cancel) {
    if (!block || !block->samples) return false;
    WaveIQWriter w(path);
    w.setCancel(std::move(cancel));
    return save_whole_file(w, path, [&] { return w.appendFloat(block); });
}
