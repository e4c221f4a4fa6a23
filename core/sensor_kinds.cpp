/*
 * Looks up rows of the constant kind and quantity tables and makes text from them. The pointers
 * and spans handed back refer to those tables, so they stay valid for the whole run and nobody
 * frees them.
 */
#include "sensor_kinds.h"

#include <bit>
#include <cstdio>

const sensor_kind *find_kind(uint32_t kind) {
    if (!std::has_single_bit(kind)) {
        return nullptr;
    }
    // The bit's place is the row: 0x04 has two trailing zeros and gives row 2, while 0x80 gives 7,
    // one past the last row, and so null.
    const auto row = static_cast<std::size_t>(std::countr_zero(kind));
    return row < std::size(sensor_kinds) ? &sensor_kinds[row] : nullptr;
}

const quantity_unit *find_quantity(std::string_view key) {
    for (const quantity_unit &u : quantity_units) {
        if (key == u.key) {
            return &u;
        }
    }
    return nullptr;
}

std::string quantity_keys_text() {
    std::string text;
    for (int i = 0; i < quantity_count; ++i) {
        text += i == 0 ? "" : i + 1 == quantity_count ? " or " : ", ";
        text += quantity_units[i].key;
    }
    return text;
}

std::span<const quantity_unit> quantities_of(const sensor_kind &kind) {
    return std::span<const quantity_unit>(quantity_units)
        .subspan(static_cast<std::size_t>(kind.first), static_cast<std::size_t>(kind.quantities));
}

std::string kind_label(uint32_t kind) {
    if (const sensor_kind *k = find_kind(kind)) {
        return k->name;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(kind));
    return text;
}
