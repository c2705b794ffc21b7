#include "js/urlredaction.h"

std::string redact_url(const char* url) {
    if (!url) return std::string();
    std::string s(url);
    size_t scheme = s.find("://");
    if (scheme == std::string::npos) return s;
    size_t hostStart = scheme + 3;
    // The authority ends at the path, the query or the fragment.
    size_t end = s.find_first_of("/?#", hostStart);
    if (end == std::string::npos) end = s.size();
    size_t at = s.rfind('@', end);
    if (at == std::string::npos || at < hostStart || at >= end) return s;
    return s.substr(0, hostStart) + s.substr(at + 1);
}
