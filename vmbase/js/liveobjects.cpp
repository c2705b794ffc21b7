/*
 * Keeps two indexes under one mutex, owner to its one record and native object to all its owners,
 * and every change updates both so that isLive agrees with the owner lookups.
 */
#include "js/liveobjects.h"

namespace js {

LiveObjects& LiveObjects::instance() {
    // Never destroyed: finalizers of heaps that end during exit still look here.
    static LiveObjects* registry = new LiveObjects();
    return *registry;
}

// Called only with m_lock held; removes one native-owner pair and leaves that native's other
// owners in place.
void LiveObjects::eraseNative(const void* native, const void* owner) {
    auto range = m_ownersOf.equal_range(native);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == owner) {
            m_ownersOf.erase(it);
            return;
        }
    }
}

void LiveObjects::adopt(const void* native, const void* classKey, const void* owner, const void* heapTag) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The old pair goes first, so a native the owner no longer holds stays live only while some
    // other owner still has it.
    auto it = m_byOwner.find(owner);
    if (it != m_byOwner.end()) {
        eraseNative(it->second.native, owner);
        m_byOwner.erase(it);
    }
    m_byOwner[owner] = LiveRecord{native, classKey, heapTag};
    m_ownersOf.emplace(native, owner);
}

const void* LiveObjects::instanceOf(const void* owner, const void* classKey, const void* heapTag) const {
    // A null owner returns at once, without taking the lock.
    if (!owner) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_byOwner.find(owner);
    if (it == m_byOwner.end() || it->second.heapTag != heapTag) return nullptr;
    if (classKey && it->second.classKey != classKey) return nullptr;
    return it->second.native;
}

bool LiveObjects::find(const void* owner, LiveRecord* out) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_byOwner.find(owner);
    if (it == m_byOwner.end()) return false;
    if (out) *out = it->second;
    return true;
}

bool LiveObjects::isLive(const void* native) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ownersOf.count(native) != 0;
}

bool LiveObjects::release(const void* native, const void* classKey, const void* owner) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_byOwner.find(owner);
    // If any of the three differs, the record stays, so a wrong class key cannot release another
    // class's object.
    if (it == m_byOwner.end() || it->second.native != native || it->second.classKey != classKey) return false;
    m_byOwner.erase(it);
    eraseNative(native, owner);
    return true;
}

void LiveObjects::forget(const void* native) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto range = m_ownersOf.equal_range(native);
    // The owner records go before the range, because each pair supplies its owner key.
    for (auto it = range.first; it != range.second; ++it) m_byOwner.erase(it->second);
    m_ownersOf.erase(range.first, range.second);
}

void LiveObjects::forgetHeap(const void* heapTag) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Scans every record, so the cost grows with the whole registry, not with one heap.
    for (auto it = m_byOwner.begin(); it != m_byOwner.end();) {
        if (it->second.heapTag == heapTag) {
            eraseNative(it->second.native, it->first);
            it = m_byOwner.erase(it);
        } else {
            ++it;
        }
    }
}

size_t LiveObjects::size() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_byOwner.size();
}

}  // namespace js
