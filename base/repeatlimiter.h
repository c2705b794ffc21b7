// The one home of lines that a loop can print again and again (a write at a
// full disk, a full queue, a heap at its limit): the first line of an
// episode is printed as it is, the same line again within the episode is
// only counted, and when the episode ends the count is told as
// "<summary> N more times". An episode ends at the next success of what
// failed, when another line comes, or when the limiter goes (its object, or
// the task whose thread it belongs to, ends).
//
// A limiter stands for one call site in one scope (an object, a port, a task
// thread): what it keeps apart is up to where it lives. An episode may carry
// a key besides its line (a path), so that only a success at that key ends it.
//
// Thread-safe. Nothing is printed under the limiter's lock: a caller that
// holds a lock of its own passes `report`, which gets the text to print once
// the caller holds none; without it the text is printed at once (standard
// error, or standard output for a limiter made so). A success with no open
// episode costs one atomic load.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

class RepeatLimiter {
public:
    enum class Stream { Out, Err };

    explicit RepeatLimiter(Stream stream = Stream::Err) : m_stream(stream) {}
    // Tells the count of an open episode.
    ~RepeatLimiter();
    RepeatLimiter(const RepeatLimiter&) = delete;
    RepeatLimiter& operator=(const RepeatLimiter&) = delete;

    // A failure told by `line` (with its newline). Counted when it is the
    // line (and key) of the open episode; otherwise that episode ends (its
    // count told first) and this line begins the next one. The count line is
    // `summary` followed by " N more times"; an empty summary stands for the
    // line without its newline and a last full stop.
    void tell(const std::string& line, std::string* report = nullptr, const std::string& key = std::string(),
              const std::string& summary = std::string());
    // printf-style tell() of a line printed at once, without a key or of `key`.
    void tellf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void tellAtf(const std::string& key, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    // For a caller that decides itself what belongs to the open episode:
    // counts one more failure in it, true; false when none is open.
    bool again();
    // The success that ends the open episode (of `key`, when one is given):
    // its count is told when there was one.
    void end(std::string* report = nullptr);
    void endOf(const std::string& key, std::string* report = nullptr);
    bool open() const { return m_open.load(std::memory_order_relaxed); }
    // The repeats counted in the open episode (0 when none is open).
    uint64_t counted();

private:
    // Under m_lock: closes the open episode, appending its count line to `out`.
    void closeLocked(std::string* out);
    void emit(const std::string& text, std::string* report) const;
    void vtell(const std::string& key, const char* fmt, va_list args);

    const Stream m_stream;
    std::mutex m_lock;
    std::atomic<bool> m_open{false};
    std::string m_line;
    std::string m_key;
    std::string m_summary;
    uint64_t m_more = 0;
};
