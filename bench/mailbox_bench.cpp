// Mailbox and shared-map figures between real tasks:
//   - round trip MBoxPost -> MBoxPopWait -> MBoxPost back -> MBoxPopWait, median over 1,000;
//   - one-way throughput in messages per second (windows of 20 messages, the
//     capacity of a mailbox, acknowledged by the receiver, so none is dropped);
//   - SharedMap store + load per second with 4 tasks on one store;
//   - native post/pop through the registry between two threads;
// each beside the same exchange between plain threads over a mutex-guarded
// queue or map in the same run (the floor of any cross-thread hand-over).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "benchtable.h"
#include "scriptclock.h"
#include "js/jstask.h"
#include "js/jstaskset.h"
#include "js/mailbox.h"
#include "js/mailboxregistry.h"
#include "js/sharedmapstore.h"
#include "js/vmsystem.h"

namespace {

double now_us() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Pong answers each "x" with "y" on "ping" until "stop" arrives or a 10 s wait times out. It then
// posts "ready", which ping waits for, so the one-way phase begins only once this task is in its
// second loop. From there it counts messages until "end", timing from the first arrival to the
// last, and acknowledges every 20th so the sender never has more than one window in flight.
const char* kPong = R"JS(
MBoxCreate("pong");
for (;;) {
    var m = MBoxPopWait("pong", 10000);
    if (!m.msg_valid || m.msg_payload == "stop") break;
    if (m.msg_payload == "x") MBoxPost("ping", "y");
}
MBoxPost("ping", "ready");
// One-way: count, acknowledge every window of 20.
var got = 0, first = 0, last = 0;
for (;;) {
    var m = MBoxPopWait("pong", 10000);
    if (!m.msg_valid || m.msg_payload == "end") break;
    if (got == 0) first = nowUs();
    got++;
    last = nowUs();
    if (got % 20 == 0) MBoxPost("ping", "ack");
}
var r = new SharedMap("bench");
r.store("oneway_count", got);
r.store("oneway_us", last - first);
)JS";

// Ping runs 100 untimed round trips, then 1000 timed ones. After sorting, index 500 is the median,
// and indices 100 and 900 are the 10th and 90th percentiles. A reply that times out is still
// timed, at up to 5000 ms, and also counted in lost. The one-way phase stops early if an
// acknowledgement never comes.
const char* kPing = R"JS(
MBoxCreate("ping");
while (!MBoxExists("pong")) sleep(10);
var r = new SharedMap("bench");
for (var i = 0; i < 100; i++) { MBoxPost("pong", "x"); MBoxPopWait("ping", 5000); }
var rt = [], lost = 0;
for (var i = 0; i < 1000; i++) {
    var t0 = nowUs();
    MBoxPost("pong", "x");
    var m = MBoxPopWait("ping", 5000);
    if (!m.msg_valid) lost++;
    rt.push(nowUs() - t0);
}
rt.sort(function (a, b) { return a - b; });
r.store("rt", {median: rt[500], p10: rt[100], p90: rt[900], min: rt[0], max: rt[999], lost: lost});
MBoxPost("pong", "stop");
MBoxPopWait("ping", 5000);
var N = 20000;
for (var i = 0; i < N; i += 20) {
    for (var j = 0; j < 20; j++) MBoxPost("pong", "payload of a one-way message");
    var a = MBoxPopWait("ping", 5000);
    if (!a.msg_valid) break;
}
MBoxPost("pong", "end");
)JS";

// Each worker waits for "go" so that all four start together. It then does 20,000 store+load pairs
// over 100 keys and records 2 × 20,000 operations with its start and end times under "map_<tid>".
const char* kMapWorker = R"JS(
var ctl = new SharedMap("bench_ctl");
while (!ctl.contains("go")) sleep(10);
var m = new SharedMap("bench_map");
var me = getTID(), N = 20000;
var t0 = nowUs();
for (var i = 0; i < N; i++) {
    var k = "k" + (i % 100);
    m.store(k, {i: i, task: me, text: "abcdefgh"});
    m.load(k);
}
var t1 = nowUs();
new SharedMap("bench").store("map_" + me, {start: t0, end: t1, ops: 2 * N});
)JS";

// Answers the script's path, or an empty string if the file could not be opened.
std::string write_script(const std::string& dir, const char* name, const char* text) {
    std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return "";
    fputs(text, f);
    fclose(f);
    return path;
}

// Polls every 10 ms; the shared-map results are read only after every task has ended.
void wait_no_tasks() {
    while (JSTaskSet::instance().hasTasks()) sleepMs(10);
}

// Leaves v empty when the key is absent, so atof then gives 0 and json_number gives -1.
std::string load(SharedMapStore* s, const std::string& key) {
    std::string v;
    s->get(key, v);
    return v;
}

// Matches only the compact form "key": with no space after the colon; the 3 skips the two quotes
// and the colon. For {"p10":42}, the search finds "p10": and parsing starts at 42. Answers -1 when
// the key is absent.
double json_number(const std::string& json, const std::string& key) {
    size_t p = json.find("\"" + key + "\":");
    if (p == std::string::npos) return -1;
    return atof(json.c_str() + p + key.size() + 3);
}

// Drives the registry straight from C++: a mailbox "native_q" owned by task id 999001, deleted at
// the end. The sender keeps fewer than kCapacity messages in flight and the consumer polls; the
// rate is 200,000 messages over the elapsed seconds.
double native_registry_rate() {
    MailBoxRegistry& r = MailBoxRegistry::instance();
    r.getOrCreate(int64_t{999001}, "native_q");
    const int kMessages = 200000;
    std::atomic<int> received{0};
    double t0 = now_us();
    std::thread consumer([&] {
        while (received.load() < kMessages) {
            // An empty mailbox answers null; the unique_ptr frees each message that arrives.
            std::unique_ptr<MailMessage> m(r.pop("native_q"));
            if (m)
                received++;
            else
                std::this_thread::yield();
        }
    });
    for (int sent = 0; sent < kMessages;) {
        // Keep within the capacity so that nothing is dropped.
        if (sent - received.load() < static_cast<int>(MailBox::kCapacity)) {
            r.post("native_q", new MailMessage(1, "payload of a one-way message", 29));
            sent++;
        } else {
            std::this_thread::yield();
        }
    }
    consumer.join();
    double us = now_us() - t0;
    r.deleteTaskMailBoxes(int64_t{999001});
    return kMessages / (us / 1e6);
}

// ---- anchors: the same exchanges between plain threads ----

// A queue of texts under one mutex, with a condition variable for waiters.
class PlainBox {
public:
    // Notifies after the lock is released, so the woken waiter does not block again on the mutex.
    void post(std::string text) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_items.push_back(std::move(text));
        }
        m_ready.notify_one();
    }
    std::string popWait() {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate covers spurious wakeups and items posted before the wait began.
        m_ready.wait(lock, [&] { return !m_items.empty(); });
        std::string t = std::move(m_items.front());
        m_items.pop_front();
        return t;
    }
    // Non-blocking, like the registry's pop, for the polled anchor.
    bool tryPop(std::string& out) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_items.empty()) return false;
        out = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<std::string> m_items;
};

// Median round trip (us) of a text posted and answered between two threads.
double plain_round_trip_us() {
    // 1100 trips with the first 100 dropped, matching ping's 100 untimed ones; the median of the
    // remaining 1000 is at index 500.
    PlainBox ping, pong;
    std::thread peer([&] {
        for (;;) {
            std::string m = pong.popWait();
            if (m == "stop") break;
            ping.post("y");
        }
    });
    std::vector<double> rt;
    for (int i = 0; i < 1100; i++) {
        double t0 = now_us();
        pong.post("x");
        ping.popWait();
        if (i >= 100) rt.push_back(now_us() - t0);
    }
    pong.post("stop");
    peer.join();
    std::sort(rt.begin(), rt.end());
    return rt[rt.size() / 2];
}

// One-way messages per second in windows of 20, each acknowledged.
double plain_windowed_rate() {
    // The receiver counts from 1, so the 20th, 40th and later messages each trigger an ack. The
    // sender waits for that ack before posting the next 20.
    PlainBox data, ack;
    const int N = 20000;
    std::thread receiver([&] {
        for (int got = 1; got <= N; got++) {
            data.popWait();
            if (got % 20 == 0) ack.post("ack");
        }
    });
    double t0 = now_us();
    for (int i = 0; i < N; i += 20) {
        for (int j = 0; j < 20; j++) data.post("payload of a one-way message");
        ack.popWait();
    }
    double us = now_us() - t0;
    receiver.join();
    return N / (us / 1e6);
}

// The native registry's flow (capacity kept, pops that yield when empty).
double plain_polled_rate() {
    PlainBox box;
    const int kMessages = 200000;
    std::atomic<int> received{0};
    double t0 = now_us();
    std::thread consumer([&] {
        std::string m;
        while (received.load() < kMessages) {
            if (box.tryPop(m))
                received++;
            else
                std::this_thread::yield();
        }
    });
    for (int sent = 0; sent < kMessages;) {
        if (sent - received.load() < static_cast<int>(MailBox::kCapacity)) {
            box.post("payload of a one-way message");
            sent++;
        } else {
            std::this_thread::yield();
        }
    }
    consumer.join();
    return kMessages / ((now_us() - t0) / 1e6);
}

// 4 threads storing and loading the same texts in one map under one mutex.
double plain_map_rate() {
    // Store and load each take the lock separately, as two separate SharedMap calls would.
    std::mutex lock;
    std::unordered_map<std::string, std::string> map;
    const int N = 20000;
    double t0 = now_us();
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; w++) {
        workers.emplace_back([&, w] {
            char value[96];
            std::string out;
            for (int i = 0; i < N; i++) {
                std::string key = "k" + std::to_string(i % 100);
                // The value has the shape of the object the script stores.
                snprintf(value, sizeof(value), "{\"i\":%d,\"task\":%d,\"text\":\"abcdefgh\"}", i, w);
                {
                    std::lock_guard<std::mutex> g(lock);
                    map[key] = value;
                }
                std::lock_guard<std::mutex> g(lock);
                out = map[key];
            }
        });
    }
    for (auto& t : workers) t.join();
    // Four workers times two operations times N, over the wall time of all of them.
    return 4.0 * 2 * N / ((now_us() - t0) / 1e6);
}

}  // namespace

int main() {
    // The VM system is set up before any task is created; the "bench" store is created here so
    // that the scripts and this reader share it.
    VMSystem::instance();
    char tmpl[] = "/tmp/orv-mbench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    bench::ScriptClockInstaller clock;
    JSTaskSet& set = JSTaskSet::instance();
    std::vector<std::string> noArgs;
    SharedMapStore* results = shared_map_get_store("bench", true);

    std::string pong = write_script(dir, "pong.js", kPong);
    std::string ping = write_script(dir, "ping.js", kPing);
    set.createTask("pong", pong.c_str(), noArgs, nullptr, &clock, false);
    set.createTask("ping", ping.c_str(), noArgs, nullptr, &clock, false);
    wait_no_tasks();
    std::string rt = load(results, "rt");
    double count = atof(load(results, "oneway_count").c_str());
    double us = atof(load(results, "oneway_us").c_str());
    // A zero span, for example when no one-way message arrived, gives a rate of 0 instead of
    // dividing by zero.
    const double oneway = us > 0 ? count / (us / 1e6) : 0.0;

    std::string worker = write_script(dir, "mapworker.js", kMapWorker);
    std::vector<int64_t> tids;
    for (int i = 0; i < 4; i++) tids.push_back(set.createTask("map", worker.c_str(), noArgs, nullptr, &clock, false));
    // Set only after all four tasks exist, so they leave their wait loops together.
    shared_map_get_store("bench_ctl", true)->set("go", "true");
    wait_no_tasks();
    // Spans from the earliest start to the latest end, so overlapping work is counted once. Starts
    // at 0 and 5 µs with ends at 100 and 110 µs give a span of 110 µs.
    double start = 1e300, end = 0, ops = 0;
    for (int64_t tid : tids) {
        std::string v = load(results, "map_" + std::to_string(tid));
        start = std::min(start, json_number(v, "start"));
        end = std::max(end, json_number(v, "end"));
        ops += json_number(v, "ops");
    }
    const double mapRate = end > start ? ops / ((end - start) / 1e6) : 0.0;
    // The native and plain figures run after every task has ended, so they never compete with the
    // scripts for cores.
    const double registry = native_registry_rate();

    const double plainRt = plain_round_trip_us();
    const double plainWindowed = plain_windowed_rate();
    const double plainPolled = plain_polled_rate();
    const double plainMap = plain_map_rate();
    // The spread of the round trips goes to stderr; the table holds only the median.
    fprintf(stderr, "mailbox round trip: p10 %.0f us, p90 %.0f us, min %.0f us, max %.0f us, lost %.0f\n",
            json_number(rt, "p10"), json_number(rt, "p90"), json_number(rt, "min"), json_number(rt, "max"),
            json_number(rt, "lost"));

    BenchTable table("Mailboxes and shared maps between tasks (ratio = figure / anchor)");
    table.add("mailbox round trip between two tasks, median of 1000", json_number(rt, "median"),
              "two threads, mutex + condition variable", plainRt, "us");
    table.add("mailbox one-way, two tasks, windows of 20", oneway / 1e3, "two threads, same windows, plain queue",
              plainWindowed / 1e3, "kmessages/s");
    table.add("registry post/pop, two threads (native)", registry / 1e3, "two threads, same flow, plain queue",
              plainPolled / 1e3, "kmessages/s");
    table.add("SharedMap store+load, 4 tasks on one store", mapRate / 1e3, "4 threads, mutex + unordered_map",
              plainMap / 1e3, "kops/s");
    table.print();
    // Removes the three scripts, then the now-empty directory.
    unlink((dir + "/pong.js").c_str());
    unlink((dir + "/ping.js").c_str());
    unlink((dir + "/mapworker.js").c_str());
    rmdir(dir.c_str());
    fflush(stdout);
    return 0;
}
