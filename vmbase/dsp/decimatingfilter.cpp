/*
 * Complex samples are filtered by an FFTShiftFilter in pushes of kPush inputs. After each push,
 * take drains the filtered samples that are ready and decimates them into the caller's buffer.
 * m_owed lets finish push zeros until the output of the last real input has come out. m_skip
 * carries the decimation phase across pops and calls. configure must succeed first, because
 * process and finish return 0 while the filter or the pop buffer is missing.
 */
#include "dsp/decimatingfilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sampledata/cpxblock.h"

DecimatingFilter::~DecimatingFilter() { free_sample_buffer(m_popped); }

uint32_t DecimatingFilter::outputCapacity(uint32_t length, int decimation) {
    return decimation > 1 ? length / static_cast<uint32_t>(decimation) : length;
}

bool DecimatingFilter::configure(double bandwidthHz, double sampleRate, int decimation, float shiftHz) {
    // The decimation count and the owed count restart with each configuration, so a new stream
    // keeps its first filtered sample.
    m_filter.release();
    m_decimation = std::max(decimation, 1);
    m_skip = 0;
    m_owed = 0;
    const double relative = bandwidthHz / sampleRate;
    // The ratio is checked both as a double and as the float the filter is designed from. A zero
    // rate gives an infinite or NaN ratio and is refused here.
    if (!std::isfinite(relative) || !std::isfinite(static_cast<float>(relative)) || !std::isfinite(shiftHz))
        return false;
    // The pop buffer is allocated once and kept over later configurations.
    if (!m_popped) m_popped = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * kChunk));
    if (!m_popped) return false;
    m_filter.initLowPass(kPush, kChunk, kFftSize, static_cast<float>(relative));
    if (!m_filter.isReady()) return false;
    if (shiftHz != 0.0f) m_filter.setShift(shiftHz, sampleRate);
    return true;
}

uint32_t DecimatingFilter::take(TYPECPX* out, uint32_t room, uint32_t* written, uint32_t limit) {
    const uint32_t take = std::min({static_cast<uint32_t>(m_filter.outputCount()), kChunk, limit});
    if (take == 0) return 0;
    // The owed count is lowered by everything taken, including samples later dropped for lack of
    // room, and it never goes below 0.
    m_owed -= std::min<uint64_t>(m_owed, take);
    // The direct path needs the whole take to fit; otherwise the samples pass through m_popped.
    if (m_decimation == 1 && take <= room - *written) {
        // Every sample is kept: straight into the caller's buffer.
        m_filter.popSamples(out + *written, take);
        *written += take;
        return take;
    }
    m_filter.popSamples(m_popped, take);
    if (m_decimation == 1) {
        // Samples beyond room are popped and discarded, yet still count as taken.
        const uint32_t k = std::min(take, room - *written);
        memcpy(out + *written, m_popped, sizeof(TYPECPX) * k);
        *written += k;
        return take;
    }
    // m_skip is the offset of the next kept sample within this pop. With D = 3, m_skip 0 and take
    // 10, indices 0, 3, 6 and 9 are kept, i ends at 12 and m_skip becomes 2, so the next pop is
    // kept from its third sample.
    uint32_t i = static_cast<uint32_t>(m_skip);
    for (; i < take; i += static_cast<uint32_t>(m_decimation))
        if (*written < room) out[(*written)++] = m_popped[i];
    m_skip = static_cast<int>(i - take);
    return take;
}

uint32_t DecimatingFilter::process(const TYPECPX* in, uint32_t n, TYPECPX* out, uint32_t room,
                                   const StopPredicate& stop) {
    m_stopped = false;
    if (!m_filter.isReady() || !m_popped) return 0;
    uint32_t written = 0;
    for (uint32_t pos = 0; pos < n; pos += kPush) {
        if (stop && stop()) {
            m_stopped = true;
            break;
        }
        const uint32_t chunk = std::min(kPush, n - pos);
        if (m_filter.pushSamplesCopy(in + pos, chunk) < 0) break;
        m_owed += chunk;
        // Draining after every push keeps the filter's output store from filling up.
        while (take(out, room, &written, kChunk) > 0) {
        }
    }
    return written;
}

uint32_t DecimatingFilter::finish(TYPECPX* out, uint32_t room) {
    if (!m_filter.isReady() || !m_popped) return 0;
    uint32_t written = 0;
    // Zeros after the last input complete the filter's blocks: the waiting
    // inputs' filtered samples and the 512 that the start did not give.
    while (m_owed > 0) {
        if (m_filter.outputCount() > 0) {
            take(out, room, &written, static_cast<uint32_t>(std::min<uint64_t>(m_owed, kChunk)));
            continue;
        }
        // Zeros are pushed only up to the next block boundary, so each round adds one block. A
        // failed push, or a block that gives no output, ends the loop.
        if (m_filter.pushZeros(static_cast<uint32_t>(m_filter.samplesToNextBlock())) < 0 ||
            m_filter.outputCount() == 0)
            break;
    }
    // The filtered samples beyond the stream's end are not its own.
    if (m_filter.outputCount() > 0) m_filter.popSamples(m_popped, 0);
    m_owed = 0;
    return written;
}
