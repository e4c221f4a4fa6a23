// The sensor kind the tests use for one that no program knows: its readings
// take the raw-dump path, its bytes a column of their own, its reports the
// "other kinds" line. A high bit, far from 0x80, 0x100, ..., which the next
// kinds added to the table would take; core_tests checks that the table
// leaves it unknown. The shell tests get it from here through CMake
// (TARQ_UNKNOWN_KIND in tests/CMakeLists.txt), and the shipped examples
// (examples/devices/unknown-kind.ini, recorded.trace) write the same value.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// As the traces, device descriptions and error lines write it (hexadecimal,
// upper case), and as the raw dump names it (signed decimal).
#define TARQ_UNKNOWN_KIND_HEX "0x40000000"
#define TARQ_UNKNOWN_KIND_DECIMAL "1073741824"

namespace unknown_kind_spelling {

constexpr uint64_t value_of(const char *text, uint64_t base) {
    uint64_t value = 0;
    for (; *text != '\0'; ++text) {
        const char c = *text;
        const uint64_t digit =
            c >= 'A' ? static_cast<uint64_t>(c - 'A' + 10) : static_cast<uint64_t>(c - '0');
        value = value * base + digit;
    }
    return value;
}

} // namespace unknown_kind_spelling

inline constexpr uint32_t unknown_kind = 0x40000000;

static_assert((unknown_kind & (unknown_kind - 1)) == 0, "one bit, as a kind is");
static_assert(unknown_kind <= 0x7FFFFFFF, "the same in the raw dump's signed decimal");
static_assert(unknown_kind_spelling::value_of(TARQ_UNKNOWN_KIND_HEX + 2, 16) == unknown_kind);
static_assert(unknown_kind_spelling::value_of(TARQ_UNKNOWN_KIND_DECIMAL, 10) == unknown_kind);

// A kind or a mask of kinds as the programs' and the library's lines print
// it: 0x and at least two upper-case hexadecimal digits.
inline std::string mask_text(uint32_t mask) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(mask));
    return text;
}
