/*
 * Reads the headered block file into memory. open() reads the first chunk header, reads past a
 * metadata chunk if there is one, and stores the first sample chunk as a block. readRest() then
 * reads chunk after chunk until one cannot be read, is not complex float, or comes up short, and
 * closes the file. concatenate() joins the stored blocks into one buffer and frees them. The file
 * stays open after open() only when the first sample chunk was read whole as complex float, so
 * readRest() starts at the next header. Counts taken from headers are bounded by the bytes left,
 * measured against the size fstat gave at open.
 */
#include "sampledata/iqblockfilereader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/numbers.h"
#include "sampledata/iqreader.h"
#include "sampledata/stoppableopen.h"

IQBlockFileReader::~IQBlockFileReader() {
    closeFile();
    // Blocks that concatenate() has not taken are freed here; concatenate() empties the vector, so
    // none is freed twice.
    for (CpxBlock* b : m_blocks) free_cpx_block(b);
}

void IQBlockFileReader::closeFile() {
    if (m_file) fclose(m_file);
    m_file = nullptr;
}

int64_t IQBlockFileReader::bytesLeft() const {
    if (!m_file) return 0;
    off_t pos = ftello(m_file);
    // A position past the size fstat gave, for example in a file that grew since open, answers 0,
    // so no read is sized beyond what was measured.
    if (pos < 0 || pos > m_fileSize) return 0;
    return m_fileSize - pos;
}

bool IQBlockFileReader::readChunkHeader(FILE* f, IQChunkHeader* h) {
    unsigned char raw[kHeaderSize];
    if (!f || fread(raw, 1, kHeaderSize, f) != kHeaderSize) return false;
    // Each field is copied from its fixed offset in the 54 raw bytes, so the struct's padding does
    // not matter; values are taken in the host's byte order.
    memcpy(&h->kind, raw + 0, 4);
    memcpy(&h->baseFrequency, raw + 4, 8);
    memcpy(&h->frequencyOffset, raw + 12, 4);
    memcpy(&h->sampleRate, raw + 16, 4);
    memcpy(&h->word20, raw + 20, 4);
    memcpy(&h->dataType, raw + 24, 4);
    memcpy(h->words28, raw + 28, 16);
    memcpy(h->bytes44, raw + 44, 6);
    memcpy(&h->count, raw + 50, 4);
    return true;
}

bool IQBlockFileReader::readRecord(IQBlockRecord* out) {
    if (!m_file || !out) return false;
    const off_t at = ftello(m_file);
    unsigned char raw[kRecordSize];
    if (fread(raw, 1, kRecordSize, m_file) != kRecordSize) {
        // The seek back keeps the promise that a short read leaves the position unchanged, and
        // clearerr drops the end-of-file flag so a later call can try again.
        if (at >= 0) fseeko(m_file, at, SEEK_SET);
        clearerr(m_file);
        return false;
    }
    memcpy(out->words, raw, 12);
    memcpy(&out->values[0], raw + 12, 8);
    memcpy(&out->values[1], raw + 20, 8);
    return true;
}

CpxBlock* IQBlockFileReader::readChunkSamples(FILE* f, const IQChunkHeader& h, int64_t bytesLeft) {
    if (h.dataType != kComplexFloat) {
        // Samples of another kind are not read: an empty block.
        CpxBlock* b = new_cpx_block(0, 1);
        return b;
    }
    // A chunk that claims more than the file holds gives what is there.
    int64_t fit = bytesLeft > 0 ? bytesLeft / static_cast<int64_t>(sizeof(TYPECPX)) : 0;
    // The count is capped by what fits in the bytes left: a header claiming 1000 samples with room
    // for 600 gives n = 600.
    uint32_t n = static_cast<int64_t>(h.count) < fit ? h.count : static_cast<uint32_t>(fit);
    // A zero count, or no room for one sample, gives null rather than an empty block, and callers
    // stop there.
    if (n == 0) return nullptr;
    // The read overwrites the samples; a short one has the rest cleared.
    CpxBlock* b = new_cpx_block_unfilled(n, 1);
    if (!b) return nullptr;
    size_t got = fread(b->samples, sizeof(TYPECPX), n, f);
    // A partial read keeps what arrived: length becomes got, and the rest of the n slots are
    // cleared.
    if (got == 0) {
        free_cpx_block(b);
        return nullptr;
    }
    b->length = static_cast<uint32_t>(got);
    zero_unfilled_samples(b);
    // Centre is base plus offset, clamped into int64; the float rate is clamped into
    // 0..UINT32_MAX.
    b->centerFrequency = clampToInteger<int64_t>(h.baseFrequency + static_cast<double>(h.frequencyOffset));
    b->sampleRate = clampToInteger<uint64_t>(h.sampleRate, 0, UINT32_MAX);
    return b;
}

void IQBlockFileReader::open(const char* path, const StopPredicate& stop) {
    if (!path) return;
    m_path = path;
    m_file = stoppable_fopen_read(path, stop);
    if (!m_file) {
        m_failure = open_failure(errno);
        return;
    }
    struct stat st;
    if (fstat(fileno(m_file), &st) != 0) {
        m_failure = open_failure(errno);
        closeFile();
        return;
    }
    m_fileSize = st.st_size;
    IQChunkHeader h;
    if (!readChunkHeader(m_file, &h)) {
        // The message tells an empty file apart from a header cut short.
        m_failure = m_fileSize == 0 ? "the file is empty" : "its first chunk header is cut short";
        closeFile();
        return;
    }
    if (h.kind == kMetadataChunk) {
        // The claimed length is checked against the bytes left before assign, so a bad count
        // cannot make it allocate more than the file holds.
        if (static_cast<int64_t>(h.count) > bytesLeft()) {
            m_failure = "its metadata chunk is cut short";
            closeFile();
            return;
        }
        m_metadata.assign(h.count, '\0');
        if (h.count > 0 && fread(&m_metadata[0], 1, h.count, m_file) != h.count) {
            m_failure = "its metadata chunk is cut short";
            m_metadata.clear();
            closeFile();
            return;
        }
        if (!readChunkHeader(m_file, &h)) {
            m_failure = "it holds no sample chunk";
            closeFile();
            return;
        }
    }
    // The header kept is that of the first sample chunk, after any metadata; getCenterFrequency
    // and getSampleRate read it.
    m_first = h;
    CpxBlock* b = readChunkSamples(m_file, h, bytesLeft());
    if (b) {
        m_blocks.push_back(b);
        m_totalSamples = b->length;
    }
    // A failure text is set only when the first chunk gave no samples; a wrong data type is named
    // by its number.
    if (m_totalSamples == 0)
        m_failure = h.dataType != kComplexFloat
                        ? "its first sample chunk holds data of type " + std::to_string(h.dataType) +
                              ", not complex float32 (2)"
                        : "its first sample chunk holds no samples";
    // Chunks of another data type hide where the next chunk begins.
    if (!b || h.dataType != kComplexFloat || b->length < h.count) closeFile();
}

int64_t IQBlockFileReader::readRest() {
    IQChunkHeader h;
    while (m_file && readChunkHeader(m_file, &h)) {
        CpxBlock* b = readChunkSamples(m_file, h, bytesLeft());
        if (!b) break;
        // The total must fit one block's 32-bit length, since load_iq_file wraps the joined buffer
        // in a single block; the chunk that would pass it is dropped.
        if (m_totalSamples + b->length > UINT32_MAX) {
            // More than one block can hold.
            free_cpx_block(b);
            break;
        }
        m_blocks.push_back(b);
        m_totalSamples += b->length;
        // A chunk of another type yields an empty block that is still stored; its body's length is
        // unknown, so reading stops. A short chunk means the file ended.
        if (h.dataType != kComplexFloat || b->length < h.count) break;
    }
    closeFile();
    return m_totalSamples;
}

TYPECPX* IQBlockFileReader::concatenate() {
    TYPECPX* out = nullptr;
    // The check keeps total times sample size within size_t; when it fails, out stays null but the
    // blocks are still freed below.
    if (m_totalSamples > 0 && static_cast<uint64_t>(m_totalSamples) <= SIZE_MAX / sizeof(TYPECPX))
        out = static_cast<TYPECPX*>(alloc_sample_memory(static_cast<size_t>(m_totalSamples) * sizeof(TYPECPX), 64, false));
    size_t at = 0;
    for (CpxBlock* b : m_blocks) {
        if (out && b->length > 0) {
            memcpy(out + at, b->samples, static_cast<size_t>(b->length) * sizeof(TYPECPX));
            at += b->length;
        }
        // Every block is freed whether copied or not, so after this call the reader holds none
        // even when it answers null.
        free_cpx_block(b);
    }
    m_blocks.clear();
    return out;
}

int64_t IQBlockFileReader::getCenterFrequency() const {
    return clampToInteger<int64_t>(m_first.baseFrequency + static_cast<double>(m_first.frequencyOffset));
}

uint64_t IQBlockFileReader::getSampleRate() const {
    return clampToInteger<uint64_t>(m_first.sampleRate, 0, UINT32_MAX);
}
