// No system header declares pthread_create here: the definition below stands
// in front of the system's for the whole test program (the sanitizers' own
// comes next in line and is the one called).
#include "threadstartfailure.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<int> g_failIn{0};
using StartFn = int (*)(void*, const void*, void* (*)(void*), void*);
}  // namespace

void failThreadStart(int n) { g_failIn = n; }

extern "C" int pthread_create(void* thread, const void* attr, void* (*body)(void*), void* arg) {
    static const StartFn next = reinterpret_cast<StartFn>(dlsym(RTLD_NEXT, "pthread_create"));
    int left = g_failIn.load();
    while (left > 0 && !g_failIn.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1) return EAGAIN;
    return next(thread, attr, body, arg);
}
