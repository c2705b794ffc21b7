/*
 * Keeps a process-wide registry of named string-to-string stores, each made on first request with
 * create set and never freed. The registry lock covers only lookup and creation. Each store has
 * its own mutex, so reads and writes on different stores do not wait for each other, and get and
 * keys hand back copies made under that lock.
 */
#include "js/sharedmapstore.h"

namespace {
struct StoreRegistry {
    std::mutex lock;
    std::map<std::string, SharedMapStore*> stores;
};
// Never destroyed: tasks may still use stores while the process exits.
StoreRegistry& registry() {
    static StoreRegistry* r = new StoreRegistry();
    return *r;
}
}  // namespace

void SharedMapStore::set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_values[key] = value;
}

bool SharedMapStore::get(const std::string& key, std::string& out) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_values.find(key);
    if (it == m_values.end()) return false;
    out = it->second;
    return true;
}

bool SharedMapStore::contains(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_values.count(key) != 0;
}

void SharedMapStore::erase(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_values.erase(key);
}

std::vector<std::string> SharedMapStore::keys() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::string> out;
    out.reserve(m_values.size());
    for (const auto& kv : m_values) out.push_back(kv.first);
    return out;
}

// Lookup and insertion happen under one lock, so two tasks that ask at once for a new name get the
// same store.
SharedMapStore* shared_map_get_store(const std::string& name, bool create) {
    StoreRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    auto it = r.stores.find(name);
    if (it != r.stores.end()) return it->second;
    if (!create) return nullptr;
    SharedMapStore* store = new SharedMapStore(name);
    r.stores.emplace(name, store);
    return store;
}
