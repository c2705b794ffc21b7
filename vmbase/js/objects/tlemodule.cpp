#include "js/objects/tlemodule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>

#include "base/numbers.h"
#include "js/heaproom.h"
#include "js/jstask.h"
#include "js/objects/satobserver.h"
#include "js/scriptvalues.h"
#include "js/sourceloader.h"
#include "js/urlredaction.h"
#include "satellites/earthframe.h"
#include "satellites/orbiterrors.h"
#include "satellites/passprediction.h"
#include "satellites/propagatorrecord.h"
#include "services/httprequest.h"

namespace {

// Serialises the downloading of sources across the process (reading files,
// parsing and matching run without it).
std::mutex g_tleMutex;

// The largest TLE file read whole, and the most observations one match takes.
constexpr off_t kMaxFileBytes = 256LL * 1024 * 1024;
// A file is read in pieces of this size, with a look at the stop test
// before each.
constexpr size_t kReadPieceBytes = 1024 * 1024;
constexpr duk_size_t kMaxObservations = 1000000;

const char* const kLoadFileName = "char* loadFile(char*)";

void fileError(const char* path, int err) {
    std::fprintf(stderr, "%s Error working with file %s: %s\n", kLoadFileName, path ? path : "(null)",
                 std::strerror(err));
    std::fflush(stderr);
}

double numberProperty(duk_context* ctx, duk_idx_t obj, const char* key) {
    duk_get_prop_string(ctx, obj, key);
    const double v = duk_is_undefined(ctx, -1) ? 0.0 : duk_to_number(ctx, -1);
    duk_pop(ctx);
    return v;
}

// The source argument at idx (a file name or a URL): null when it is missing
// or no string, and, with a message, when it holds a zero byte (it would name
// another file).
const char* sourceArg(duk_context* ctx, duk_idx_t idx) {
    if (duk_get_top(ctx) <= idx) return nullptr;
    std::string text;
    if (js::argPath(ctx, idx, &text)) return duk_get_string(ctx, idx);
    if (duk_is_string(ctx, idx)) fileError(duk_get_string(ctx, idx), EINVAL);
    return nullptr;
}

double distanceKm(const EciRecord& a, const EciRecord& b) { return a.position.distanceTo(b.position); }

// How many sets or lines go by between two looks at the task's stop test.
constexpr size_t kStopTestEvery = 1024;

bool stopRequested(JSTask* task) { return task && task->stopRequested(); }

// What loadTLE throws when the sets of a source do not fit in the task's heap.
constexpr const char* kSetsBeyondHeap = "loadTLE() : the sets do not fit in the task's heap";

// The properties of a set in loadTLE's answer, and the most bytes its epoch
// text takes ("dd/mm/yyyy hh:mm:ss UTC").
constexpr uint64_t kSetProperties = 6;
constexpr uint64_t kEpochTextBytes = 32;

// A cautious estimate of what a set takes of the heap as an object of
// loadTLE's answer (its slot of the array not counted), when it shares none
// of its texts with the sets before it.
uint64_t setHeapBytes(const TleSetPlace& p) {
    return js::kObjectHeapBytes + kSetProperties * js::kPropertyHeapBytes + sizeof("TLE") + p.nameLength +
           p.line1Length + p.line2Length + kEpochTextBytes;
}

// The least a set takes of the heap as such an object, when all its texts are
// those of sets before it (the engine keeps one copy of equal texts): its
// object with the property table, below the 206 bytes it takes there.
constexpr uint64_t kLeastSetHeapBytes = 192;

// The sets of the source argument at idx, loaded by the module w (none without
// w or a usable source); a stop of the task during the loading throws, and so
// do sets beyond `room`.
std::optional<TleSets> setsOfArg(duk_context* ctx, DUKTLEWrapper* w, duk_idx_t idx, const TleHeapRoom& room = {}) {
    const char* source = sourceArg(ctx, idx);
    const std::string copy = source ? source : "";
    bool stopped = false, beyond = false;
    std::optional<TleSets> sets = w ? w->loadSets(source ? copy.c_str() : nullptr, &stopped, room, &beyond) : std::nullopt;
    if (stopped) js::throwCancelled(ctx);
    if (beyond) {
        sets.reset();  // the text and the sets parsed go back before the error is made
        duk_error(ctx, DUK_ERR_RANGE_ERROR, "%s", kSetsBeyondHeap);
    }
    return sets;
}

void pushText(duk_context* ctx, const char* key, const std::string& text, size_t at, size_t length) {
    duk_push_lstring(ctx, text.data() + at, static_cast<duk_size_t>(length));
    duk_put_prop_string(ctx, -2, key);
}

duk_ret_t tle_load(duk_context* ctx) {
    DUKTLEWrapper* w = js::moduleOf<DUKTLEWrapper>(ctx);
    JSTask* task = w ? w->task() : nullptr;
    TleHeapRoom room;
    if (task) room = [ctx, task](uint64_t want) { return js::heapRoom(ctx, task, want); };
    std::optional<TleSets> sets = setsOfArg(ctx, w, 0, room);
    duk_push_array(ctx);
    if (!sets) return 1;
    const duk_idx_t answer = duk_get_top_index(ctx);
    duk_uarridx_t i = 0;
    for (const TleSetPlace& t : sets->places) {
        if (i % kStopTestEvery == 0 && stopRequested(task)) js::throwCancelled(ctx);
        // What the heap holds is measured as the answer grows: each set is
        // made while the heap has room for it as if it shared nothing, and
        // for the array's next, larger part beside its present one.
        const uint64_t want = setHeapBytes(t) + js::arrayHeapBytes(i + 1);
        if (room && room(want) < want) {
            // The sets made so far go back before the error is made.
            duk_set_top(ctx, answer);
            sets.reset();
            duk_error(ctx, DUK_ERR_RANGE_ERROR, "%s", kSetsBeyondHeap);
        }
        duk_push_object(ctx);
        js::putString(ctx, "data_type", "TLE");
        pushText(ctx, "name", sets->text, t.name, t.nameLength);
        js::putNumber(ctx, "norad_number", t.noradNumber);
        pushText(ctx, "L1", sets->text, t.line1, t.line1Length);
        pushText(ctx, "L2", sets->text, t.line2, t.line2Length);
        js::putString(ctx, "epoch", passes::utcText(t.epoch).c_str());
        duk_put_prop_index(ctx, answer, i++);
    }
    return 1;
}

duk_ret_t tle_findMatching(duk_context* ctx) {
    if (duk_get_top(ctx) == 0 || !duk_is_array(ctx, 0)) return 0;
    const duk_size_t n = duk_get_length(ctx, 0);
    if (n < 10) {
        duk_push_object(ctx);
        js::putBool(ctx, "continue", true);
        return 1;
    }
    if (n > kMaxObservations) return 0;
    std::vector<double> f(n), ts(n);
    for (duk_size_t i = 0; i < n; ++i) {
        duk_get_prop_index(ctx, 0, static_cast<duk_uarridx_t>(i));
        f[i] = numberProperty(ctx, -1, "freq") * 1000000.0;
        ts[i] = numberProperty(ctx, -1, "ts");
        duk_pop(ctx);
    }
    // Smoothing over five measurements, three near the ends, none at them.
    std::vector<TleObservation> obs(n);
    for (duk_size_t k = 0; k < n; ++k) {
        double g;
        if (k == 0 || k == n - 1)
            g = f[k];
        else if (k == 1 || k == n - 2)
            g = (f[k - 1] + f[k] + f[k + 1]) / 3.0;
        else
            g = (f[k - 2] + f[k - 1] + f[k] + f[k + 1] + f[k + 2]) / 5.0;
        obs[k] = TleObservation{clampToInteger<uint64_t>(ts[k]), clampToInteger<uint64_t>(g)};
    }
    SatObserver* o = SatObserver::fromStack(ctx, 1);
    if (!o) return 0;
    ObserverRecord* observer = o->getObserverRecord();
    DUKTLEWrapper* w = js::moduleOf<DUKTLEWrapper>(ctx);
    const char* source = sourceArg(ctx, 2);
    const std::string copy = source ? source : "";
    std::string message;
    std::optional<std::vector<TleCandidate>> found;
    bool stopped = false;
    if (w && source) {
        try {
            JSTask* task = w->task();
            found = w->matchSource(copy.c_str(), observer, obs, [task] { return stopRequested(task); }, &stopped);
        } catch (const std::exception& e) {
            message = e.what();
        }
    }
    if (!message.empty()) js::throwString(ctx, "%s", message.c_str());
    if (stopped) js::throwCancelled(ctx);
    duk_push_array(ctx);
    if (!found) return 1;
    duk_uarridx_t i = 0;
    for (const TleCandidate& c : *found) {
        duk_push_object(ctx);
        js::putNumber(ctx, "norad_number", c.noradNumber);
        js::putNumber(ctx, "valid_observations", c.validObservations);
        js::putNumber(ctx, "cumulative_error", c.cumulativeError);
        duk_put_prop_index(ctx, -2, i++);
    }
    return 1;
}

const duk_function_list_entry kFunctions[] = {
    {"loadTLE", tle_load, 1},
    {"findMatchingTLE", tle_findMatching, DUK_VARARGS},
    {nullptr, nullptr, 0},
};

const js::ModuleDef kDef{"TLE", DUKTLEWrapper::kRecordName, kFunctions};

}  // namespace

const js::ModuleDef& DUKTLEWrapper::moduleDef() const { return kDef; }

bool forEachTleLine(const char* text, size_t length, const std::function<bool(const char*, size_t)>& line) {
    size_t i = 0;
    while (i < length) {
        while (i < length && (text[i] == '\r' || text[i] == '\n')) ++i;
        size_t j = i;
        while (j < length && text[j] != '\r' && text[j] != '\n') ++j;
        size_t b = i;
        while (b < j && text[b] == ' ') ++b;
        if (b < j && !line(text + b, j - b)) return false;
        i = j;
    }
    return true;
}

std::vector<std::string> tleTextLines(const char* text, size_t length) {
    std::vector<std::string> lines;
    forEachTleLine(text, length, [&](const char* b, size_t n) {
        lines.emplace_back(b, n);
        return true;
    });
    return lines;
}

std::string trimTrailingWhitespace(const std::string& text) {
    const size_t end = text.find_last_not_of(" \n\r\t\f\v");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::optional<std::string> loadFile(const char* path, const StopPredicate& stop, bool* stopped) {
    if (stopped) *stopped = false;
    if (!path) {
        fileError(path, EINVAL);
        return std::nullopt;
    }
    // Without blocking: a FIFO is no file to read whole.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fileError(path, errno);
        return std::nullopt;
    }
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : ESPIPE;
    else if (st.st_size > kMaxFileBytes)
        err = EFBIG;
    std::string data;
    bool halted = false;
    if (!err) {
        const size_t size = static_cast<size_t>(st.st_size);
        // The text grows with each piece: a stop never waits for the whole
        // size to be zeroed first.
        data.reserve(size);
        while (data.size() < size) {
            if (stop && stop()) {
                halted = true;
                break;
            }
            const size_t got = data.size();
            data.resize(got + std::min(kReadPieceBytes, size - got));
            const ssize_t r = ::read(fd, &data[got], data.size() - got);
            if (r <= 0) {
                data.resize(got);
                if (r < 0 && errno == EINTR) continue;
                err = r < 0 ? errno : EIO;  // short read: the file shrank
                break;
            }
            data.resize(got + static_cast<size_t>(r));
        }
    }
    ::close(fd);
    if (halted) {
        if (stopped) *stopped = true;
        return std::nullopt;
    }
    if (err) {
        fileError(path, err);
        return std::nullopt;
    }
    return data;
}

std::optional<std::string> DUKTLEWrapper::fetch(const char* source, bool* stopped) {
    if (is_web_address(source)) {
        // Downloads one source at a time across the process; a download ends
        // after 2 s.
        std::lock_guard<std::mutex> lock(g_tleMutex);
        size_t length = 0;
        char* body = http_request(source, nullptr, &length);
        if (!body) return std::nullopt;
        std::string text(body, length);
        std::free(body);
        return text;
    }
    SourceLoader* loader = task() ? task()->getSourceLoader() : nullptr;
    std::string path;
    if (!resolve_script_path(loader, source, &path)) {
        fileError(source, errno);
        return std::nullopt;
    }
    // A bounded regular file, read in pieces that a stop of the task ends.
    JSTask* t = task();
    return loadFile(path.c_str(), [t] { return stopRequested(t); }, stopped);
}

bool DUKTLEWrapper::parseSets(const std::string& text,
                              const std::function<bool(const TleRecord&, const TleSetPlace&)>& set, bool* stopped) {
    if (stopped) *stopped = false;
    const char* const start = text.c_str();
    // The text ends at its first zero byte, like the C text it is read as.
    const size_t length = std::strlen(start);
    const char* group[3];
    size_t groupLength[3];
    size_t have = 0, seen = 0;
    bool halted = false;
    const bool whole = forEachTleLine(start, length, [&](const char* b, size_t n) {
        if (++seen % kStopTestEvery == 0 && stopRequested(task())) {
            halted = true;
            return false;
        }
        group[have] = b;
        groupLength[have++] = n;
        if (have < 3) return true;
        have = 0;
        std::optional<TleRecord> parsed;
        try {
            parsed.emplace(trimTrailingWhitespace(std::string(group[0], groupLength[0])),
                           std::string(group[1], groupLength[1]), std::string(group[2], groupLength[2]));
        } catch (const TleException&) {
            // A damaged group is dropped; the next line starts the next one.
            return true;
        }
        // The name and the lines lose blanks at their ends only, and the
        // lines start with their line numbers: each starts where its line
        // does in the text.
        const TleSetPlace place{static_cast<size_t>(group[0] - start), parsed->name().size(),
                                static_cast<size_t>(group[1] - start), parsed->line1().size(),
                                static_cast<size_t>(group[2] - start), parsed->line2().size(),
                                parsed->noradNumber(), parsed->epoch()};
        return set(*parsed, place);
    });
    if (halted && stopped) *stopped = true;
    return whole;
}

std::optional<TleSets> DUKTLEWrapper::loadSets(const char* source, bool* stopped, const TleHeapRoom& room,
                                               bool* beyondRoom) {
    if (stopped) *stopped = false;
    if (beyondRoom) *beyondRoom = false;
    if (!source) return std::nullopt;
    std::optional<std::string> text = fetch(source, stopped);
    if (!text) return std::nullopt;
    // Parsed without the lock, into this call's own list; a stop of the task
    // ends the parsing.
    TleSets sets;
    sets.text = std::move(*text);
    text.reset();
    std::vector<TleSetPlace>& places = sets.places;
    // The least the sets parsed take as loadTLE's answer, and the room the
    // heap had for them when last asked.
    uint64_t need = 0, granted = room ? room(0) : 0;
    // Room for as many sets as the text can hold (a name of one character and
    // two element lines, each ended by a line break but the last), or as the
    // heap can take, so that the list is seldom moved to a larger one while
    // it is filled. When that room cannot be had, the list grows as it goes.
    size_t most = std::strlen(sets.text.c_str()) / (2 * TleRecord::kLineColumns + 3) + 1;
    if (room) most = static_cast<size_t>(std::min<uint64_t>(most, granted / kLeastSetHeapBytes + 1));
    try {
        places.reserve(most);
    } catch (const std::bad_alloc&) {
    }
    bool beyond = false;
    const bool whole = parseSets(
        sets.text,
        [&](const TleRecord&, const TleSetPlace& place) {
            places.push_back(place);
            if (!room) return true;
            need += kLeastSetHeapBytes;
            const uint64_t total = need + js::arrayHeapBytes(places.size());
            if (total > granted) granted = room(total);
            if (total <= granted) return true;
            beyond = true;
            return false;
        },
        stopped);
    if (beyond) {
        if (beyondRoom) *beyondRoom = true;
        return std::nullopt;
    }
    if (!whole) return std::nullopt;
    return sets;
}

std::optional<std::vector<TleCandidate>> DUKTLEWrapper::matchSource(const char* source, ObserverRecord* observer,
                                                                    const std::vector<TleObservation>& observations,
                                                                    const StopPredicate& stop, bool* stopped) {
    if (stopped) *stopped = false;
    if (!source) return std::nullopt;
    std::optional<std::string> text = fetch(source, stopped);
    if (!text) return std::nullopt;
    std::vector<TleCandidate> out;
    const GeodeticRecord ground = observer->geodetic();
    bool halted = false;
    parseSets(
        *text,
        [&](const TleRecord& set, const TleSetPlace&) {
            if (stop && stop()) {
                halted = true;
                return false;
            }
            if (std::optional<TleCandidate> c = matchSet(set, observer, ground, observations)) out.push_back(*c);
            return true;
        },
        stopped);
    if (halted && stopped) *stopped = true;
    return out;
}

std::optional<TleCandidate> DUKTLEWrapper::matchSet(const TleRecord& set, ObserverRecord* observer,
                                                    const GeodeticRecord& ground,
                                                    const std::vector<TleObservation>& observations) {
    PropagatorRecord propagator(set);
    std::vector<TlePoint> points;
    uint64_t fMin = 30000000000ULL, fMax = 0;
    for (const TleObservation& ob : observations) {
        try {
            const DateTimeTicks t =
                clampToInteger<int64_t>(static_cast<double>(ob.ts) * 1000.0 + static_cast<double>(kUnixEpochTicks));
            const EciRecord p = propagator.findPosition(t);
            const LookAngleRecord look = observer->lookAngle(p);
            if (std::sin(look.elevation) <= 0) continue;
            const double d = 1000.0 * distanceKm(p, eciFromGeodetic(t, ground));
            if (d > 30000000.0) break;
            points.push_back(TlePoint{ob.ts, d, ob.freq, look.rangeRate * 1000.0});
            if (ob.freq < fMin) fMin = ob.freq;
            if (ob.freq > fMax) fMax = ob.freq;
        } catch (const std::exception&) {
            break;  // the points so far are kept
        }
    }
    if (points.size() < 16) return std::nullopt;
    const uint64_t fc = fMin + (fMax - fMin) / 2;
    const double centre = static_cast<double>(fc);
    // In signed floating point: offsets below the centre are negative.
    // The predicted shift of each measurement is the one at its own time
    // (not over the interval since the one before).
    double error = 0.0;
    for (size_t i = 1; i < points.size(); ++i)
        error += (static_cast<double>(points[i].freq) - centre) -
                 passes::dopplerShift(points[i].rangeRate / 1000.0, centre);
    if (std::fabs(error) >= 10000.0) return std::nullopt;
    return TleCandidate{static_cast<int32_t>(set.noradNumber()), static_cast<int32_t>(points.size()), error};
}
