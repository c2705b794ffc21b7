// The "TLE" module: reads collections of two-line element sets from a file
// or over HTTP ("loadTLE"), and finds which set of such a collection
// produced a series of frequency measurements of one transmitter by
// comparing the measured drift with the Doppler shift each orbit predicts
// for an observer ("findMatchingTLE"). Every call loads its source again;
// the downloads of all tasks run one at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/stoppredicate.h"
#include "js/binding.h"
#include "satellites/observerrecord.h"
#include "satellites/tlerecord.h"

struct TleObservation {
    uint64_t ts;    // milliseconds since 1970-01-01 UTC
    uint64_t freq;  // Hz, smoothed
};

struct TlePoint {
    uint64_t ts;
    double range;  // metres from the observer
    uint64_t freq;
    double rangeRate;  // m/s at ts, positive when the distance grows
};

// A set of a text: where its name and its two lines are in the text (no
// text of its own, so that the sets of a big file are one block that goes
// back at once), and what loadTLE gives of it besides.
struct TleSetPlace {
    size_t name, nameLength;
    size_t line1, line1Length;
    size_t line2, line2Length;
    uint32_t noradNumber;
    DateTimeTicks epoch;
};

// The sets of a source: its text and the sets in it, in order.
struct TleSets {
    std::string text;
    std::vector<TleSetPlace> places;
};

// The room a task's heap has for the sets handed to its script: the bytes
// left, when at least `want` are needed (rooms asked for again once the sets
// outgrow the answer).
using TleHeapRoom = std::function<uint64_t(uint64_t want)>;

struct TleCandidate {
    int32_t noradNumber;
    int32_t validObservations;
    double cumulativeError;  // Hz
};

class DUKTLEWrapper : public js::ModuleWrapper {
public:
    static constexpr const char* kRecordName = "DUKTLEWrapper";
    explicit DUKTLEWrapper(JSTask* task) : js::ModuleWrapper(task) {}
    const js::ModuleDef& moduleDef() const override;

    // The sets of a web address (a source beginning with "http://" or
    // "https://") or of a file
    // (resolved by the task's script source); none when the source cannot be
    // read, or when the task was stopped while it was read or parsed
    // (*stopped is then set). Groups of three lines that the kit rejects are
    // dropped. With `room`, the parse ends at the first set that takes the
    // sets beyond the room the heap has for them as loadTLE's answer even at
    // the least a set takes there (all its texts shared with other sets):
    // none, with *beyondRoom set.
    std::optional<TleSets> loadSets(const char* source, bool* stopped = nullptr, const TleHeapRoom& room = {},
                                    bool* beyondRoom = nullptr);
    // The sets of the source whose predicted Doppler shifts match the
    // observations, each matched as it is parsed; none when the source
    // cannot be read, and the sets matched so far when `stop` answers true
    // (*stopped is then set). A set whose elements the kit cannot use
    // throws the kit's error.
    std::optional<std::vector<TleCandidate>> matchSource(const char* source, ObserverRecord* observer,
                                                         const std::vector<TleObservation>& observations,
                                                         const StopPredicate& stop = {}, bool* stopped = nullptr);
    // Whether one set's predicted Doppler shifts match the observations of
    // an observer standing at `ground`; the kit's error when it cannot use
    // the set's elements.
    static std::optional<TleCandidate> matchSet(const TleRecord& set, ObserverRecord* observer,
                                                const GeodeticRecord& ground,
                                                const std::vector<TleObservation>& observations);

private:
    // The text of a source: downloaded under the process-wide lock, or read
    // from a file without it; none when it cannot be had, or when the task
    // was stopped while the file was read (*stopped is then set).
    std::optional<std::string> fetch(const char* source, bool* stopped);
    // Hands each set of the text that the kit accepts, parsed once, to `set`
    // with its place in the text, in order; false when `set` answered false
    // or the task was stopped (*stopped is then set), which ends the parse.
    bool parseSets(const std::string& text, const std::function<bool(const TleRecord&, const TleSetPlace&)>& set,
                   bool* stopped);
};

// Cuts a text into its non-empty lines (any run of CR and LF ends a line),
// each without its leading spaces; lines that are then empty are left out.
std::vector<std::string> tleTextLines(const char* text, size_t length);
// The same lines handed to `line` in order; false when `line` answered false
// (which ends the cutting).
bool forEachTleLine(const char* text, size_t length, const std::function<bool(const char*, size_t)>& line);
// The text without its trailing " \n\r\t\f\v".
std::string trimTrailingWhitespace(const std::string& text);
// The whole file and a zero byte after it; none (after a message on
// standard error) when it cannot be read. It is read in pieces, and `stop`
// is asked before each: none, without a message and with *stopped set, when
// it answers true.
std::optional<std::string> loadFile(const char* path, const StopPredicate& stop = {}, bool* stopped = nullptr);
