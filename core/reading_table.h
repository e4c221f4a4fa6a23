// Readings as a table in physical units, as the CSV converter and
// tarq-web's history write it: one home for the columns, their titles and
// the way values are written, so that every table of ours reads the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct reading_table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows; // as many cells as the header
};

// Where each kind's cells are. Columns: the wall-clock time (ISO 8601,
// UTC), then for each kind, in kind-bit order, its quantities, its status
// byte where the kind has one, and the raw bytes of readings that are not
// decoded; then one column of error codes per kind that reported errors.
struct reading_columns {
    std::vector<std::string> header;
    std::map<uint32_t, std::size_t> values; // first quantity column of a kind
    std::map<uint32_t, std::size_t> status;
    std::map<uint32_t, std::size_t> bytes;
    std::map<uint32_t, std::size_t> errors;
};

// decoded: kinds with readings in physical units; raw: kinds with readings
// shown as bytes; errors: kinds that reported errors.
reading_columns plan_reading_columns(const std::set<uint32_t> &decoded,
                                     const std::set<uint32_t> &raw,
                                     const std::set<uint32_t> &errors);

// value / 10^decimals, written with exactly that many decimals.
std::string fixed_point(int32_t value, int decimals);

// A value rounded to that many decimals, written as fixed_point writes it
// (a mean of readings, say).
std::string rounded_point(double value, int decimals);

// Comma-separated, one line per row, the header first.
std::string to_csv(const reading_table &table);

// One line of it, appended to text: what to_csv writes for those cells.
void append_csv_line(std::string &text, const std::vector<std::string> &cells);
