// One thread for the process that looks at the loads that run long and ends
// an open of the dynamic loader that waits: a FIFO (or another file whose
// open waits) put at a name the loader opens after the name was checked.
// The loader's open then fails with EINTR and the load with it. A load that
// ends within the first look's delay costs a registration and nothing more;
// the thread sleeps while no load runs.
#pragma once
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>

namespace plugin_loader {

class LoaderWatch {
public:
    // Watches the calling thread while this object lives: the thread runs
    // one dlopen and nothing else in that time.
    LoaderWatch();
    // Stops the watch; no interruption reaches the thread afterwards.
    ~LoaderWatch();
    LoaderWatch(const LoaderWatch&) = delete;
    LoaderWatch& operator=(const LoaderWatch&) = delete;

    // Ends the watch (the destructor does, if not called before); no
    // interruption reaches the thread afterwards.
    void finish();
    // Whether an open was interrupted, and the name it was given; read after
    // finish().
    bool interrupted() const { return m_interrupted; }
    const std::string& name() const { return m_name; }

private:
    friend class LoaderWatchThread;
    const pid_t m_tid;
    const pthread_t m_thread;
    // Under the watch thread's lock: when it looks next, how many looks in a
    // row found the thread waiting in an open, what was found.
    std::chrono::steady_clock::time_point m_nextLook;
    int m_waits = 0;
    bool m_interrupted = false;
    std::string m_name;
    // Whether the watch thread knows this load.
    bool m_registered = false;
    // The signal mask the thread had before the watch.
    sigset_t m_mask;
    bool m_unblocked = false;
};

}  // namespace plugin_loader
