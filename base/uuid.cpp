/*
 * Builds version-4 UUID text from one shared Mersenne Twister, with each draw made under a lock.
 */
#include "base/uuid.h"

#include <mutex>
#include <random>

namespace {

std::mutex g_uuidLock;
std::mt19937 g_uuidGen{std::random_device{}()};
std::uniform_int_distribution<int> g_hexDigit(0, 15);
std::uniform_int_distribution<int> g_variantDigit(8, 11);

}  // namespace

std::string makeUuid() {
    static const char* hex = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    std::lock_guard<std::mutex> lock(g_uuidLock);
    auto digits = [&](int n) {
        for (int i = 0; i < n; i++) s += hex[g_hexDigit(g_uuidGen)];
    };
    digits(8);
    s += '-';
    digits(4);
    // The version digit is fixed at 4.
    s += "-4";
    digits(3);
    s += '-';
    // Drawn from 8 to 11, the variant digit is always 8, 9, a or b.
    s += hex[g_variantDigit(g_uuidGen)];
    digits(3);
    s += '-';
    digits(12);
    return s;
}
