// A keyed store of sample arrays: each record keeps a parameter and a copy of
// count 8-byte elements, under the key "<parameter * 1000>:<number>".
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

struct SampleArrayRecord {
    float parameter;
    uint32_t count;
    void* items;  // count * 8 bytes, malloc'd
};

class SampleArrayStore {
public:
    SampleArrayStore() = default;
    ~SampleArrayStore() { clear(); }
    SampleArrayStore(const SampleArrayStore&) = delete;
    SampleArrayStore& operator=(const SampleArrayStore&) = delete;

    static std::string keyOf(int number, float parameter);
    // The record under the pair's key (still owned by the store), or null.
    const SampleArrayRecord* find(int number, float parameter);
    // A copy of the elements under the pair's key, in place of the old
    // record. False (nothing stored) when memory cannot be had.
    bool store(int number, uint32_t count, const void* items, float parameter);
    void clear();
    size_t size();

private:
    static void freeRecord(SampleArrayRecord* r);

    std::mutex m_lock;
    std::map<std::string, SampleArrayRecord*> m_records;
};
