// The process-wide registry of native objects that script objects own: the
// objects behind the host's script classes and the instances of plug-in
// classes alike.
//
// A record says that one script object (the owner, by its engine heap
// pointer) owns one native object of one class (the class key: a ClassDef or
// a PluginClass), adopted in one heap (the heap tag). Only the owner reaches
// its native object, and only its finalizer releases it, so a pointer that a
// script copied, crafted or carried to another heap reaches nothing. A heap
// that ends without finalising some of its objects forgets their records, so
// that a later object at a reused address never finds them.
#pragma once
#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace js {

struct LiveRecord {
    const void* native = nullptr;
    const void* classKey = nullptr;
    const void* heapTag = nullptr;
};

class LiveObjects {
public:
    static LiveObjects& instance();

    // Records that `owner` owns `native` of class `classKey`, adopted in the
    // heap `heapTag`; a record the owner had is replaced.
    void adopt(const void* native, const void* classKey, const void* owner, const void* heapTag);
    // The native object of `owner` when it is of class `classKey` (null: any
    // class) and was adopted in `heapTag`, else null.
    const void* instanceOf(const void* owner, const void* classKey, const void* heapTag) const;
    // The record of `owner`; false when it owns nothing.
    bool find(const void* owner, LiveRecord* out) const;
    // True when some script object owns `native`.
    bool isLive(const void* native) const;
    // True when `owner` owned `native` of class `classKey`; the record is gone then.
    bool release(const void* native, const void* classKey, const void* owner);
    // Forgets every record of `native` (a native object deleted outside its finalizer).
    void forget(const void* native);
    // Forgets every record adopted in `heapTag` (a heap that has ended).
    void forgetHeap(const void* heapTag);
    size_t size() const;

private:
    LiveObjects() = default;
    void eraseNative(const void* native, const void* owner);

    mutable std::mutex m_lock;
    std::unordered_map<const void*, LiveRecord> m_byOwner;
    // Plug-ins may hand the same instance to several objects.
    std::unordered_multimap<const void*, const void*> m_ownersOf;
};

}  // namespace js
