// One tracked activity of a spectrum watch (a run of neighbouring bands or
// bins that stand out of the noise) and the events it reports. Shared by the
// spectrum block and the spectrum change detector.
//
// An activity lives STARTED -> UPDATE ... -> ENDED. Every set operation
// clears the reported flag, and report() adds one event per change: two
// reports without a change in between give one event.
#pragma once
#include <cstdint>
#include <list>

enum ActivityState { ACTIVITY_STARTED = 1, ACTIVITY_UPDATE = 2, ACTIVITY_ENDED = 3 };

// Plain record, malloc'd; whoever pops it frees it with free().
struct ActivityEvent {
    int status;
    int64_t id;
    int64_t centre;    // Hz
    int bandwidth;     // Hz
    uint64_t seenStart;  // ms since the epoch
    uint64_t seenStop;   // ms since the epoch, 0 while the activity lasts
    float powerLevel;  // dB
    float snr;         // dB
};

using ActivityEventList = std::list<ActivityEvent*>;

// Frees every event of the list and empties it.
void free_activity_events(ActivityEventList& events);

// Centre of band `bin` of `bins` bands over `rate` Hz around centreHz:
// centre + (rate / bins) * bin - rate / 2, in integer arithmetic; 0 for no bins.
int64_t bin_to_frequency(int64_t rate, uint64_t centreHz, int bins, int bin);

// How a report names the centre of an activity of several bins.
enum class ActivityCentre {
    PeakBin,    // the centre of the peak bin
    RunCentre,  // midway between the centres of the first and the last bin
};

class SpectrumActivity {
public:
    // Takes the next process-wide id (the first is 1).
    SpectrumActivity();

    void setPeak(int bin, float level);
    void setLevels(float level, float noise);
    void setBins(int first, int last);
    void updateBins(int first, int last);
    void setFirstBin(int bin);
    void setLastBin(int bin);
    void start(uint64_t ms);
    void end(uint64_t ms);

    int64_t id() const { return m_id; }
    int state() const { return m_state; }
    int peakBin() const { return m_peakBin; }
    int firstBin() const { return m_firstBin; }
    int lastBin() const { return m_lastBin; }
    bool containsBin(int bin) const { return m_firstBin <= bin && bin <= m_lastBin; }
    float level() const { return m_level; }
    float noise() const { return m_noise; }
    uint64_t firstSeen() const { return m_firstSeen; }
    uint64_t lastSeen() const { return m_lastSeen; }
    bool isReported() const { return m_reported; }

    // Appends one event for the current state unless this state was reported
    // already; null list: nothing. Answers true when an event was added.
    bool report(int64_t rate, uint64_t centreHz, int bins, ActivityEventList* list,
                ActivityCentre centre = ActivityCentre::PeakBin);

private:
    int64_t m_id;
    int m_peakBin = 0;
    int m_firstBin = -1;
    int m_lastBin = -1;
    uint64_t m_firstSeen = 0;
    uint64_t m_lastSeen = 0;
    int m_state = ACTIVITY_STARTED;
    float m_noise = 0.0f;
    float m_level = 0.0f;
    bool m_reported = false;
};

// The next value of the process-wide activity id counter.
int64_t next_activity_id();
