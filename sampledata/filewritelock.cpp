#include "sampledata/filewritelock.h"

#include <chrono>
#include <map>
#include <utility>

namespace {

using FileKey = std::pair<dev_t, ino_t>;

// A wait for another writer's block looks at the cancel this often.
constexpr auto kLockSlice = std::chrono::milliseconds(20);

// The locks of the files that writers hold now; an entry goes with the last
// holder of its lock.
struct Registry {
    std::mutex mutex;
    std::map<FileKey, std::weak_ptr<FileWriteLock>> locks;
};

Registry& registry() {
    static Registry* r = new Registry();  // outlives every writer, also at the program's end
    return *r;
}

}  // namespace

std::shared_ptr<FileWriteLock> FileWriteLock::of(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return nullptr;
    const FileKey key(st.st_dev, st.st_ino);
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.locks.find(key);
    if (it != r.locks.end()) {
        if (std::shared_ptr<FileWriteLock> held = it->second.lock()) return held;
    }
    std::shared_ptr<FileWriteLock> made(new FileWriteLock(), [key](FileWriteLock* l) {
        {
            Registry& reg = registry();
            std::lock_guard<std::mutex> g(reg.mutex);
            auto at = reg.locks.find(key);
            // A lock made for the same file since then stays.
            if (at != reg.locks.end() && at->second.expired()) reg.locks.erase(at);
        }
        delete l;
    });
    r.locks[key] = made;
    return made;
}

bool FileWriteLock::lock(const StopPredicate& cancelled) {
    std::unique_lock<std::mutex> g(m_mutex);
    while (m_held) {
        if (cancelled && cancelled()) return false;
        m_free.wait_for(g, kLockSlice);
    }
    m_held = true;
    return true;
}

void FileWriteLock::unlock() {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_held = false;
    }
    m_free.notify_one();
}
