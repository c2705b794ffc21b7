// One SoapySDR stream on channel 0 of a device, closed by its destructor.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/stoppredicate.h"

struct SoapySDRDevice;
struct SoapySDRStream;

class SoapyStream {
public:
    // Sets the stream up; isOpen() tells whether that worked.
    SoapyStream(SoapySDRDevice* device, int direction, const char* format);
    // Deactivates the stream when it is active, then closes it.
    ~SoapyStream();
    SoapyStream(const SoapyStream&) = delete;
    SoapyStream& operator=(const SoapyStream&) = delete;

    bool isOpen() const { return m_stream != nullptr; }
    bool isActive() const { return m_active; }
    // The stream's transfer size in elements, or `fallback` when it names none.
    size_t mtu(size_t fallback = 4096) const;
    bool activate();
    // One transfer, as the library answers it: the element count, or a
    // negative error code.
    int read(void* buffer, size_t n, long timeoutUs = 1000000);
    int write(const void* buffer, size_t n, long timeoutUs = 1000000);

    // A buffer of at least `bytes` that the stream owns (and frees after
    // closing); null when it cannot be made. Each call replaces the last.
    void* scratch(size_t bytes);

    // Where fill stores: `data` has room for `room` elements of
    // `elementBytes`, of which the first `length` are read already.
    struct FillTarget {
        void* data;
        size_t elementBytes;
        uint64_t length;
        uint64_t room;
    };
    // Reads until `enough` elements are in (the room at most), storing no
    // more than the room.
    // Each read asks for `chunk` elements into `bounce` (then copied), or,
    // without one, for at most `chunk` straight into the free room. A read
    // that gives nothing is tried again every millisecond; after 3000 ms
    // without a sample the fill ends with a line on standard error that
    // names `fn`, and *stalled is set. `stop` is looked at before every read:
    // once it answers true the fill ends with what it has. Answers the
    // element count then held.
    uint64_t fill(const FillTarget& into, uint64_t enough, size_t chunk, void* bounce, const char* fn,
                  bool* stalled = nullptr, const StopPredicate& stop = StopPredicate());

    // The library's last error text ("" when there is none), never null.
    static const char* lastError();
    // The last error text, or the library's text for `code` when that is empty.
    static const char* errorText(int code);

private:
    SoapySDRDevice* m_device;
    SoapySDRStream* m_stream = nullptr;
    bool m_active = false;
    void* m_scratch = nullptr;
};
