// The lock of one file (by device and inode) that this program's raw sample
// writers take around each block they write to it, and around the cut-back
// that follows a refused write: no block of another writer of the program
// lands between a write and its cut-back, where the cut would remove it.
// Each file has its own lock; writers of different files never wait for
// each other, and nothing that can wait for a peer (a FIFO's open, a full
// pipe) runs under one.
#pragma once
#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/stoppredicate.h"

class FileWriteLock {
public:
    // The lock of the file `st` describes, shared by everyone who asks for
    // it while it is held; null for anything but a regular file.
    static std::shared_ptr<FileWriteLock> of(const struct stat& st);

    // Takes the lock, waiting in slices that look at `cancelled`; false when
    // that answered true first.
    bool lock(const StopPredicate& cancelled);
    void unlock();

private:
    FileWriteLock() = default;

    // A flag under a plain mutex rather than a timed mutex: the thread
    // checker does not see a timed lock's acquisition and then reports its
    // release as an unlock of an unlocked mutex.
    std::mutex m_mutex;
    std::condition_variable m_free;
    bool m_held = false;
};
