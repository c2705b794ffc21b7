/*
 * Tells web addresses from local script names by their scheme prefix, and strips the user:password
 * part from a URL's authority before the URL is shown.
 */
#include "js/urlredaction.h"

#include <cstring>

bool is_web_address(const char* name) {
    return name && (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0);
}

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
