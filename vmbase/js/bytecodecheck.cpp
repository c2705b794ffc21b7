#include "js/bytecodecheck.h"

#include <cstdint>
#include <vector>

#include "duktape.h"

namespace {

// Record layout of the engine's dump, all numbers big-endian:
//   function := u32 instructions, u32 constants, u32 inner functions,
//               u16 registers, u16 arguments, u32 first line, u32 last line,
//               u32 flags, 4 bytes per instruction,
//               constants (u8 0: string | u8 1: 8-byte double),
//               inner functions,
//               u32 length property, string name, string file name,
//               buffer line table, variable map, formal arguments
//   string, buffer := u32 byte count, the bytes
//   variable map := (non-empty string name, u32 register)*, u32 0
//   formal arguments := u32 0xFFFFFFFF (none) | u32 count, count strings
// (the name, file name and line table only in an engine built with them).
constexpr uint8_t kMarker = 0xBF;
constexpr uint8_t kStringConstant = 0x00;
constexpr uint8_t kNumberConstant = 0x01;
constexpr uint32_t kNoFormals = 0xFFFFFFFFu;
constexpr size_t kFixedHeader = 3 * 4 + 2 * 2 + 3 * 4;

class DumpWalker {
public:
    DumpWalker(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}

    bool walk() {
        if (!byte(kMarker)) return false;
        // Functions whose inner functions are still to be read, innermost last.
        std::vector<uint32_t> open;
        uint32_t inner = 0;
        if (!head(inner)) return false;
        open.push_back(inner);
        while (!open.empty()) {
            if (open.back() > 0) {
                open.back()--;
                if (open.size() >= kMaxDumpNesting) return false;
                if (!head(inner)) return false;
                open.push_back(inner);
            } else {
                if (!tail()) return false;
                open.pop_back();
            }
        }
        return m_p == m_end;
    }

private:
    size_t left() const { return static_cast<size_t>(m_end - m_p); }

    bool skip(uint64_t n) {
        if (n > left()) return false;
        m_p += n;
        return true;
    }

    bool u32(uint32_t& v) {
        if (left() < 4) return false;
        v = (uint32_t(m_p[0]) << 24) | (uint32_t(m_p[1]) << 16) | (uint32_t(m_p[2]) << 8) | uint32_t(m_p[3]);
        m_p += 4;
        return true;
    }

    bool byte(uint8_t expected) {
        if (left() < 1 || *m_p != expected) return false;
        m_p++;
        return true;
    }

    bool counted() {
        uint32_t n;
        return u32(n) && skip(n);
    }

    // Everything of a function record before its inner functions.
    bool head(uint32_t& innerCount) {
        uint32_t instructions, constants;
        if (left() < kFixedHeader) return false;
        if (!u32(instructions) || !u32(constants) || !u32(innerCount)) return false;
        if (!skip(kFixedHeader - 12)) return false;
        if (!skip(uint64_t(instructions) * 4)) return false;
        // Every constant and inner function takes at least one byte: counts
        // beyond what is left are damaged without reading further.
        if (constants > left() || innerCount > left()) return false;
        for (uint32_t i = 0; i < constants; i++) {
            if (left() < 1) return false;
            uint8_t type = *m_p++;
            if (type == kStringConstant) {
                if (!counted()) return false;
            } else if (type == kNumberConstant) {
                if (!skip(8)) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // Everything of a function record after its inner functions.
    bool tail() {
        if (!skip(4)) return false;  // length property
#if defined(DUK_USE_FUNC_NAME_PROPERTY)
        if (!counted()) return false;
#endif
#if defined(DUK_USE_FUNC_FILENAME_PROPERTY)
        if (!counted()) return false;
#endif
#if defined(DUK_USE_PC2LINE)
        if (!counted()) return false;
#endif
        for (;;) {
            uint32_t n;
            if (!u32(n)) return false;
            if (n == 0) break;
            if (n > left()) return false;
            // The engine ends the map at a name it measures as empty: a
            // continuation byte or a symbol marker first. Variable names never
            // begin so; such a map is damaged.
            uint8_t first = m_p[0];
            if ((first >= 0x80 && first <= 0xBF) || first == 0xFF) return false;
            if (!skip(n) || !skip(4)) return false;
        }
        uint32_t formals;
        if (!u32(formals)) return false;
        if (formals == kNoFormals) return true;
        if (formals > left() / 4) return false;
        for (uint32_t i = 0; i < formals; i++)
            if (!counted()) return false;
        return true;
    }

    const uint8_t* m_p;
    const uint8_t* m_end;
};

}  // namespace

bool is_whole_bytecode_dump(const void* data, size_t size) {
    if (!data) return false;
    return DumpWalker(static_cast<const uint8_t*>(data), size).walk();
}
