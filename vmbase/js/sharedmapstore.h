// Named key/value stores shared by every task; values are JSON texts.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

class SharedMapStore {
public:
    explicit SharedMapStore(const std::string& name) : m_name(name) {}
    const std::string& name() const { return m_name; }

    // Inserts the key or replaces its value.
    void set(const std::string& key, const std::string& value);
    // False when the key is absent; else its value in `out`.
    bool get(const std::string& key, std::string& out);
    bool contains(const std::string& key);
    void erase(const std::string& key);
    // A snapshot of the keys in ascending byte order.
    std::vector<std::string> keys();

private:
    const std::string m_name;
    std::mutex m_lock;
    std::map<std::string, std::string> m_values;  // byte-wise key order
};

// The store of that name; a new empty one when there is none and `create` is
// set, else null. Stores live until the process ends.
SharedMapStore* shared_map_get_store(const std::string& name, bool create);
