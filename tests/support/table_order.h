// For the lists of kinds and quantities the tests type out (presence lines,
// configuration blocks, columns, labels): compile-time checks that such a
// list is the table's, one entry per row in the table's order, each naming
// its row. The lines stay typed out, being what the programs promise to
// print; a kind or quantity added to the table fails these checks until
// every such list has it too.
#pragma once

#include <cstddef>
#include <iterator>

#include "sensor_kinds.h"

namespace table_order {

constexpr bool in_name(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_';
}

constexpr char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether text begins with word, followed by the end or by a character that
// cannot go on a name: "CO2  : " begins with CO2 but not with CO. With
// any_case, "TEMP  [ unit" begins with Temp.
constexpr bool begins_with_word(const char *text, const char *word, bool any_case = false) {
    for (; *word != '\0'; ++text, ++word) {
        if (any_case ? upper(*text) != upper(*word) : *text != *word) {
            return false;
        }
    }
    return !in_name(*text);
}

// Whether rows has one entry per row of the table, in its order, each
// passing matches(entry, row).
template <typename Row, std::size_t N, typename TableRow, std::size_t M, typename Match>
constexpr bool one_per_row(const Row (&rows)[N], const TableRow (&table)[M], Match matches) {
    if (N != M) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (!matches(rows[i], table[i])) {
            return false;
        }
    }
    return true;
}

// The same against the kinds, and against the quantities.
template <typename Row, std::size_t N, typename Match>
constexpr bool one_per_kind(const Row (&rows)[N], Match matches) {
    return one_per_row(rows, sensor_kinds, matches);
}
template <typename Row, std::size_t N, typename Match>
constexpr bool one_per_quantity(const Row (&rows)[N], Match matches) {
    return one_per_row(rows, quantity_units, matches);
}

// Lines that each begin with a kind's name, one per kind in order.
template <std::size_t N> constexpr bool names_each_kind(const char *const (&lines)[N]) {
    return one_per_kind(lines, [](const char *line, const sensor_kind &k) {
        return begins_with_word(line, k.name);
    });
}

// Whether each line of text (each ending in a line feed) begins with the
// name of its row of the table, one line per row.
template <typename Row, std::size_t N>
constexpr bool lines_name_each(const char *text, const Row (&table)[N], bool any_case) {
    std::size_t line = 0;
    for (const char *at = text; *at != '\0'; ++line) {
        if (line == N || !begins_with_word(at, table[line].name, any_case)) {
            return false;
        }
        while (*at != '\0' && *at++ != '\n') {
        }
    }
    return line == N;
}

// A transcript's piece of one line per kind, such as its presence lines.
constexpr bool lines_name_each_kind(const char *text) {
    return lines_name_each(text, sensor_kinds, false);
}

// One of one line per quantity, such as a round of reading lines ("TEMP"
// for Temp).
constexpr bool lines_name_each_quantity(const char *text) {
    return lines_name_each(text, quantity_units, true);
}

} // namespace table_order
