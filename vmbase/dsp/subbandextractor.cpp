/*
 * Moves a band of a sample stream to 0 Hz, low-pass filters it and decimates it, whatever the
 * length of each input call. process gathers input into pieces of kChunk samples and holds an
 * incomplete piece in m_held across calls. pushPiece feeds each piece to the filter and drains
 * full output chunks through take, which keeps every m_decimation-th sample with m_phase carried
 * over. flush pushes the last short piece and drains what the filter still holds.
 */
#include "dsp/subbandextractor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sampledata/cpxblock.h"

SubBandExtractor::~SubBandExtractor() { release(); }

void SubBandExtractor::release() {
    free_sample_buffer(m_chunk);
    free_sample_buffer(m_held);
    m_chunk = m_held = nullptr;
    m_filter.release();
    m_heldCount = 0;
    m_phase = 0;
    m_ready = false;
}

bool SubBandExtractor::configure(double rate, float offset, float relBandwidth, int decimation) {
    // Each configure frees the old state first, so held input and phase restart too.
    release();
    if (decimation < 1) return false;
    m_chunk = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * kChunk));
    m_held = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * kChunk));
    m_filter.initLowPass(kChunk, kChunk, kFftSize, relBandwidth);
    if (!m_chunk || !m_held || !m_filter.isReady()) {
        release();
        return false;
    }
    if (std::fabs(offset) > 1.0f) m_filter.setShift(offset, rate);
    m_decimation = decimation;
    m_ready = true;
    return true;
}

uint32_t SubBandExtractor::take(const TYPECPX* chunk, int len, TYPECPX* out, uint32_t room) {
    if (m_decimation == 1) {
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(len), room);
        memcpy(out, chunk, sizeof(TYPECPX) * n);
        return n;
    }
    uint32_t made = 0;
    int i = m_phase;
    while (i < len && made < room) {
        out[made++] = chunk[i];
        i += m_decimation;
    }
    // The spacing continues into the next chunk.
    m_phase = i >= len ? i - len : i;
    return made;
}

uint32_t SubBandExtractor::pushPiece(TYPECPX* piece, uint32_t n, TYPECPX* out, uint32_t room) {
    uint32_t made = 0;
    // Only whole output chunks are drained here; a partial chunk waits in the filter for later
    // pieces or for flush.
    if (m_filter.pushSamples(piece, n) > 0) {
        while (made < room && m_filter.popSamples(m_chunk, kChunk) > 0)
            made += take(m_chunk, kChunk, out + made, room - made);
    }
    return made;
}

uint32_t SubBandExtractor::process(TYPECPX* in, uint32_t n, TYPECPX* out, uint32_t room) {
    if (!m_ready || n == 0) return 0;
    uint32_t made = 0;
    uint32_t p = 0;
    // First complete a piece held back from an earlier call.
    if (m_heldCount > 0 && made < room) {
        const uint32_t c = std::min<uint32_t>(n, kChunk - m_heldCount);
        memcpy(m_held + m_heldCount, in, sizeof(TYPECPX) * c);
        m_heldCount += c;
        p = c;
        // Input too short to complete the held piece is only appended, and nothing is output yet.
        if (m_heldCount < static_cast<uint32_t>(kChunk)) return 0;
        m_heldCount = 0;
        made += pushPiece(m_held, kChunk, out, room);
    }
    // Whole pieces straight from the caller's buffer.
    while (n - p >= static_cast<uint32_t>(kChunk) && made < room) {
        made += pushPiece(in + p, kChunk, out + made, room - made);
        p += kChunk;
    }
    // The rest waits for more input or for the flush.
    if (made < room && p < n) {
        memcpy(m_held, in + p, sizeof(TYPECPX) * (n - p));
        m_heldCount = n - p;
    }
    return made;
}

uint32_t SubBandExtractor::flush(TYPECPX* out, uint32_t room) {
    if (!m_ready) return 0;
    uint32_t made = 0;
    if (m_heldCount > 0 && made < room) {
        const uint32_t c = m_heldCount;
        m_heldCount = 0;
        made += pushPiece(m_held, c, out, room);
    }
    // What the filter still holds belongs to the band as well: small counts
    // would otherwise come back empty.
    while (made < room && m_filter.outputCount() > 0) {
        // The filter is drained in steps of at most kChunk, using the same carried phase.
        const int c = std::min(m_filter.outputCount(), kChunk);
        if (m_filter.popSamples(m_chunk, static_cast<uint32_t>(c)) <= 0) break;
        made += take(m_chunk, c, out + made, room - made);
    }
    return made;
}
