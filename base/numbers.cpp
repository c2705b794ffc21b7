/*
 * Parses a non-negative count with an optional k, M or G suffix into a uint32_t. One form ends the
 * process on malformed input and the other reports it to the caller; both share one parser that
 * prints its own messages.
 */
#include "base/numbers.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Parses into `out`; answers false (after printing the message) for malformed input.
bool parse_number(const char* text, const char* prefix, uint32_t* out) {
    if (text == nullptr) {
        fprintf(stderr, "%smissing number argument\n", prefix);
        return false;
    }
    if (*text == '\0') {
        fprintf(stderr, "%sempty number argument\n", prefix);
        return false;
    }
    char* end = nullptr;
    double value = strtod(text, &end);
    // "nan" parses but is no number: it cannot be converted below.
    if (end == text || value != value) {
        fprintf(stderr, "%sinvalid number argument (%s)\n", prefix, text);
        return false;
    }
    if (value < 0) {
        fprintf(stderr, "%snon-negative number argument expected (%f)\n", prefix, value);
        return false;
    }
    while (*end == ' ' || *end == '\t') end++;
    // Blanks may separate the number and its suffix: "2 M" gives 2000000.
    switch (*end) {
        case '\0': break;
        case 'k': case 'K': value *= 1e3; break;
        case 'M': case 'm': value *= 1e6; break;
        case 'G': case 'g': value *= 1e9; break;
        default:
            fprintf(stderr, "%sunknown number suffix (%s)\n", prefix, end);
            return false;
    }
    // The check comes after scaling, so "5G" is refused while "4G" passes.
    if (value > 4294967295.0) {
        fprintf(stderr, "%snumber argument too big (%f)\n", prefix, value);
        return false;
    }
    // The small addend lets a scaled value that lands a hair below a whole number still truncate
    // to it. "2.5" becomes 2.50001 and truncates to 2; its fraction of 0.50001 draws the warning,
    // but the parse still succeeds.
    value += 0.00001;
    uint32_t result = static_cast<uint32_t>(value);
    double fraction = value - static_cast<double>(result);
    if (fraction > 0.00002) {
        fprintf(stderr, "%sdecimal fraction (%f) did you forget k, M, or G suffix?\n", prefix, fraction);
    }
    *out = result;
    return true;
}

}  // namespace

uint32_t parseNumberArgument(const char* text, const char* prefix) {
    uint32_t value = 0;
    if (!parse_number(text, prefix, &value)) {
        fflush(stderr);
        exit(1);
    }
    fflush(stderr);
    return value;
}

uint32_t parseNumberArgumentChecked(const char* text, const char* prefix, bool* ok) {
    uint32_t value = 0;
    bool good = parse_number(text, prefix, &value);
    fflush(stderr);
    if (ok) *ok = good;
    return good ? value : 0;
}
