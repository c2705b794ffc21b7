/*
 * Each record is malloc'd and owned by the map. store fills its new record before taking the mutex
 * and then swaps it in, freeing any old record under the same key. A pointer from find becomes
 * invalid once a later store or clear frees that record.
 */
#include "radio/samplearraystore.h"

#include <cstdlib>
#include <cstring>

#include "base/numbers.h"

// For example, parameter 1.5 with number 3 scales to 1500 and gives the key "1500:3".
std::string SampleArrayStore::keyOf(int number, float parameter) {
    const float scaled = parameter * 1000.0f;
    int32_t p = 0;
    truncateToInteger(scaled, &p);
    return std::to_string(p) + ":" + std::to_string(number);
}

void SampleArrayStore::freeRecord(SampleArrayRecord* r) {
    if (!r) return;
    free(r->items);
    free(r);
}

const SampleArrayRecord* SampleArrayStore::find(int number, float parameter) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_records.find(keyOf(number, parameter));
    return it == m_records.end() ? nullptr : it->second;
}

bool SampleArrayStore::store(int number, uint32_t count, const void* items, float parameter) {
    // A count of 0 allocates no element buffer; the record then keeps null items.
    const size_t bytes = static_cast<size_t>(count) * 8;
    SampleArrayRecord* r = static_cast<SampleArrayRecord*>(malloc(sizeof(SampleArrayRecord)));
    if (!r) return false;
    r->parameter = parameter;
    r->count = count;
    r->items = bytes ? malloc(bytes) : nullptr;
    if (bytes && !r->items) {
        free(r);
        return false;
    }
    // With a nonzero count but null items, the record holds zeroed elements.
    if (bytes && items) memcpy(r->items, items, bytes);
    else if (bytes) memset(r->items, 0, bytes);
    std::lock_guard<std::mutex> lock(m_lock);
    // For a new key, operator[] makes an empty slot, which freeRecord passes over.
    SampleArrayRecord*& slot = m_records[keyOf(number, parameter)];
    freeRecord(slot);
    slot = r;
    return true;
}

void SampleArrayStore::clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& e : m_records) freeRecord(e.second);
    m_records.clear();
}

size_t SampleArrayStore::size() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records.size();
}
