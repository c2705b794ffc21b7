/*
 * Keeps at most one open episode per limiter: tell compares each line and key with the open
 * episode and counts a match; otherwise it closes that episode into a count line and opens a new
 * one. State changes happen under m_lock, while the text is gathered in a local string and emitted
 * only after the lock is released. It is then either appended to the caller's report or printed
 * through diag_out or diag_err.
 */
#include "base/repeatlimiter.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/diag.h"

namespace {
std::string summary_of(const std::string& line) {
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) n--;
    // "Disk full.\n" becomes "Disk full", so its count reads "Disk full 3 more times".
    if (n > 0 && line[n - 1] == '.') n--;
    return line.substr(0, n);
}
}  // namespace

RepeatLimiter::~RepeatLimiter() {
    std::string out;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        closeLocked(&out);
    }
    emit(out, nullptr);
}

void RepeatLimiter::closeLocked(std::string* out) {
    if (!m_open.load(std::memory_order_relaxed)) return;
    // An episode whose line came only once closes without any text.
    if (m_more > 0) {
        *out += m_summary.empty() ? summary_of(m_line) : m_summary;
        *out += ' ';
        *out += std::to_string(static_cast<unsigned long long>(m_more));
        *out += " more times\n";
    }
    m_open.store(false, std::memory_order_relaxed);
    m_more = 0;
    m_line.clear();
    m_key.clear();
    m_summary.clear();
}

void RepeatLimiter::emit(const std::string& text, std::string* report) const {
    if (text.empty()) return;
    if (report) {
        *report += text;
    } else if (m_stream == Stream::Out) {
        diag_out("%s", text.c_str());
    } else {
        diag_err("%s", text.c_str());
    }
}

void RepeatLimiter::tell(const std::string& line, std::string* report, const std::string& key,
                         const std::string& summary) {
    std::string out;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // An empty key matches only an empty key, so a keyless line of the same text ends a keyed
        // episode.
        if (m_open.load(std::memory_order_relaxed) && line == m_line && key == m_key) {
            m_more++;
            return;
        }
        closeLocked(&out);
        out += line;
        m_line = line;
        m_key = key;
        m_summary = summary;
        m_open.store(true, std::memory_order_relaxed);
    }
    emit(out, report);
}

void RepeatLimiter::vtell(const std::string& key, const char* fmt, va_list args) {
    char small[256];
    va_list copy;
    va_copy(copy, args);
    // The first vsnprintf consumes args, so the copy serves the second pass when the line needs
    // more than 255 characters.
    const int n = vsnprintf(small, sizeof(small), fmt, args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    if (static_cast<size_t>(n) < sizeof(small)) {
        va_end(copy);
        tell(std::string(small, static_cast<size_t>(n)), nullptr, key);
        return;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), fmt, copy);
    va_end(copy);
    tell(std::string(big.data(), static_cast<size_t>(n)), nullptr, key);
}

void RepeatLimiter::tellf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vtell(std::string(), fmt, args);
    va_end(args);
}

void RepeatLimiter::tellAtf(const std::string& key, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vtell(key, fmt, args);
    va_end(args);
}

bool RepeatLimiter::again() {
    // The unlocked check spares the lock when nothing is open; it is repeated under the lock
    // because another thread may have closed the episode in between.
    if (!open()) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_open.load(std::memory_order_relaxed)) return false;
    m_more++;
    return true;
}

void RepeatLimiter::end(std::string* report) {
    if (!open()) return;
    std::string out;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        closeLocked(&out);
    }
    emit(out, report);
}

void RepeatLimiter::endOf(const std::string& key, std::string* report) {
    if (!open()) return;
    std::string out;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // An end for another key leaves the episode open and prints nothing.
        if (key != m_key) return;
        closeLocked(&out);
    }
    emit(out, report);
}

uint64_t RepeatLimiter::counted() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_more;
}
