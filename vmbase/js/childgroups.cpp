#include "js/childgroups.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>

#include "sampledata/replacingfile.h"

namespace {

// What a place holds: free, reserved, a group's id, or taken by the end.
constexpr pid_t kFree = 0;
constexpr pid_t kTaken = -2;

// The places, in chunks that are never freed: the end walks them from a
// signal handler, without a lock.
constexpr int kSlotsPerChunk = 64;
struct Chunk {
    pid_t slots[kSlotsPerChunk];
    Chunk* next;
};

Chunk g_first{};
std::mutex g_grow;  // one thread at a time appends a chunk
volatile int g_ending = 0;

Chunk* next_of(const Chunk* c) { return __atomic_load_n(&c->next, __ATOMIC_ACQUIRE); }

pid_t* take_free(Chunk* c) {
    for (pid_t& s : c->slots) {
        pid_t expected = kFree;
        if (__atomic_compare_exchange_n(&s, &expected, ChildGroups::kReserved, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_RELAXED))
            return &s;
    }
    return nullptr;
}

void end_on_signal(int sig) {
    const int saved = errno;
    ChildGroups::endAll();
    // The temporary files of the saves in progress go with the program.
    ReplacingFile::removeTemporaries();
    // SA_RESETHAND has put the default action back; the signal, blocked
    // until this handler returns, then ends the program.
    raise(sig);
    errno = saved;
}

void end_at_exit() {
    ChildGroups::endAll();
    ReplacingFile::removeTemporaries();
}

}  // namespace

pid_t* ChildGroups::reserve() {
    for (Chunk* c = &g_first; c; c = next_of(c))
        if (pid_t* s = take_free(c)) return s;
    std::lock_guard<std::mutex> lock(g_grow);
    Chunk* last = &g_first;
    for (Chunk* c = next_of(last); c; c = next_of(c)) {
        if (pid_t* s = take_free(c)) return s;
        last = c;
    }
    Chunk* added = new (std::nothrow) Chunk{};
    if (!added) return nullptr;
    added->slots[0] = kReserved;
    __atomic_store_n(&last->next, added, __ATOMIC_RELEASE);
    return &added->slots[0];
}

bool ChildGroups::release(pid_t* slot) {
    if (!slot) return true;
    return __atomic_exchange_n(slot, kFree, __ATOMIC_SEQ_CST) != kTaken;
}

const volatile int* ChildGroups::endingFlag() { return &g_ending; }

void ChildGroups::endAll() {
    // Flagged before the places are read; a leader writes its place before it
    // reads the flag: either the end sees the group or the leader sees the end.
    __atomic_store_n(&g_ending, 1, __ATOMIC_SEQ_CST);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    for (Chunk* c = &g_first; c; c = next_of(c)) {
        for (pid_t& s : c->slots) {
            pid_t group = __atomic_load_n(&s, __ATOMIC_SEQ_CST);
            if (group <= 0) continue;
            // Taken before the kill: the leader is then not reaped, so its id
            // still names the group.
            if (__atomic_compare_exchange_n(&s, &group, kTaken, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
                kill(-group, SIGKILL);
        }
    }
}

void ChildGroups::endWithProgram() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            struct sigaction now {};
            // A handler of someone else's, or an ignored signal, is left alone.
            if (sigaction(sig, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL)
                continue;
            struct sigaction sa {};
            sa.sa_handler = end_on_signal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESETHAND | SA_RESTART;
            sigaction(sig, &sa, nullptr);
        }
        atexit(end_at_exit);
    });
}
