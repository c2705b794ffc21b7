/*
 * Gives each activity a process-wide id, keeps its bins, levels, times and state, and turns a
 * change into a calloc'd ActivityEvent appended to a caller's list. Every setter clears
 * m_reported, and updateBins does so only on an actual change. report builds an event only while
 * m_reported is false and then sets it, so reporting after each update passes on changes alone.
 * Frequencies come from bin_to_frequency in integer Hz.
 */
#include "dsp/spectrumactivity.h"

#include <cstdlib>
#include <mutex>

namespace {
std::mutex g_idLock;
int64_t g_lastId = 0;
}  // namespace

int64_t next_activity_id() {
    // The lock keeps ids unique across threads. Incrementing before returning makes the first id
    // 1.
    std::lock_guard<std::mutex> lock(g_idLock);
    return ++g_lastId;
}

void free_activity_events(ActivityEventList& events) {
    // Events come from calloc in report, so free matches them.
    for (ActivityEvent* e : events) free(e);
    events.clear();
}

int64_t bin_to_frequency(int64_t rate, uint64_t centreHz, int bins, int bin) {
    if (bins == 0) return 0;
    // rate / bins truncates. For rate 1000, 8 bins and centre 10000, bin 0 gives 9500 and bin 4
    // gives 10000. For rate 1000 and 3 bins the step is 333.
    return static_cast<int64_t>(centreHz) + (rate / bins) * bin - rate / 2;
}

SpectrumActivity::SpectrumActivity() : m_id(next_activity_id()) {}

void SpectrumActivity::setPeak(int bin, float level) {
    m_peakBin = bin;
    m_level = level;
    m_state = ACTIVITY_UPDATE;
    m_reported = false;
}

void SpectrumActivity::setLevels(float level, float noise) {
    m_level = level;
    m_noise = noise;
    m_state = ACTIVITY_UPDATE;
    m_reported = false;
}

// Unlike the other setters, this leaves the state as it was.
void SpectrumActivity::setBins(int first, int last) {
    m_firstBin = first;
    m_lastBin = last;
    m_reported = false;
}

void SpectrumActivity::updateBins(int first, int last) {
    // With the same bins nothing changes, so the next report adds no event.
    if (first == m_firstBin && last == m_lastBin) return;
    m_firstBin = first;
    m_lastBin = last;
    m_state = ACTIVITY_UPDATE;
    m_reported = false;
}

void SpectrumActivity::setFirstBin(int bin) {
    m_firstBin = bin;
    m_state = ACTIVITY_UPDATE;
    m_reported = false;
}

void SpectrumActivity::setLastBin(int bin) {
    m_lastBin = bin;
    m_state = ACTIVITY_UPDATE;
    m_reported = false;
}

void SpectrumActivity::start(uint64_t ms) {
    m_firstSeen = ms;
    m_state = ACTIVITY_STARTED;
    m_reported = false;
}

void SpectrumActivity::end(uint64_t ms) {
    m_lastSeen = ms;
    m_state = ACTIVITY_ENDED;
    m_reported = false;
}

bool SpectrumActivity::report(int64_t rate, uint64_t centreHz, int bins, ActivityEventList* list,
                              ActivityCentre centre) {
    if (!list || m_reported) return false;
    // calloc zeroes the record before its fields are set.
    ActivityEvent* e = static_cast<ActivityEvent*>(calloc(1, sizeof(ActivityEvent)));
    if (!e) return false;
    e->status = m_state;
    e->id = m_id;
    if (m_firstBin == m_lastBin) {
        // A single bin reports one band width as bandwidth, for example 1000 / 8 = 125 Hz.
        e->bandwidth = bins ? static_cast<int>(rate / bins) : 0;
        e->centre = bin_to_frequency(rate, centreHz, bins, m_lastBin);
    } else {
        const int64_t lo = bin_to_frequency(rate, centreHz, bins, m_firstBin);
        const int64_t hi = bin_to_frequency(rate, centreHz, bins, m_lastBin);
        e->bandwidth = static_cast<int>(hi - lo);
        // For rate 1000, 8 bins, centre 10000, first 2 and last 5: lo = 9750, hi = 10125 and
        // bandwidth = 375. RunCentre then gives 9750 + 187 = 9937.
        e->centre = centre == ActivityCentre::RunCentre ? lo + (hi - lo) / 2
                                                        : bin_to_frequency(rate, centreHz, bins, m_peakBin);
    }
    e->seenStart = m_firstSeen;
    e->seenStop = m_lastSeen;
    e->powerLevel = m_level;
    const float snr = m_level - m_noise;
    // A level below the noise reports an SNR of 0 dB.
    e->snr = snr < 0.0f ? 0.0f : snr;
    list->push_back(e);
    m_reported = true;
    return true;
}
