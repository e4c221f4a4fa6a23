// A value in physical units must print back as the reading's decimal
// (TEMP 2247 -> 22.47): JSON and CSV writers print the shortest text that
// reads back as the same double.
#include <gtest/gtest.h>

#include <charconv>
#include <string>

#include "conversions.h"

namespace {

std::string shortest(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// The decimal the printed integer stands for: 7 with 2 decimals is "0.07".
std::string decimal_text(int32_t fixed, int decimals) {
    std::string digits = std::to_string(fixed < 0 ? -fixed : fixed);
    if (decimals > 0) {
        digits.insert(
            0,
            digits.size() <= static_cast<std::size_t>(decimals) ? decimals + 1 - digits.size() : 0,
            '0');
        digits.insert(digits.size() - decimals, ".");
        while (digits.back() == '0') {
            digits.pop_back();
        }
        if (digits.back() == '.') {
            digits.pop_back();
        }
    }
    return (fixed < 0 ? "-" : "") + digits;
}

TEST(Conversions, PhysicalValuesPrintAsTheReadingDecimal) {
    for (const quantity_unit &unit : quantity_units) {
        // Every raw 16-bit value, and the TH range below zero.
        for (int32_t fixed = -4500; fixed <= 65535; ++fixed) {
            ASSERT_EQ(shortest(fixed_to_physical(unit.id, fixed)),
                      decimal_text(fixed, unit.decimals))
                << unit.name << " " << fixed;
        }
    }
}

} // namespace
