// A trace as a table in physical units: one row per round of readings,
// with the program's own conversions, so that the table and the program's
// printed integers never disagree.
#ifndef TOOLS_TRACE_TABLE_H
#define TOOLS_TRACE_TABLE_H

#include <string>
#include <vector>

#include "trace_parser.h"

struct trace_table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows; // as many cells as the header
};

// Columns: the wall-clock time (ISO 8601, UTC), then for each kind in the
// trace, in kind-bit order, its quantities, its status byte where the kind
// has one, and the raw bytes of readings the program dumps raw; then one
// column of error codes per kind that reported errors.
trace_table tabulate(const tarqtrace::trace_recording &trace);

std::string to_csv(const trace_table &table);

// value / 10^decimals, written with exactly that many decimals.
std::string fixed_point(int32_t value, int decimals);

#endif
