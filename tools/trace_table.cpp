#include "trace_table.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "conversions.h"
#include "hex_text.h"
#include "utc_text.h"

namespace {

using tarqtrace::recorded_callback;

bool decoded(const recorded_callback &cb) {
    SensorReading r = tarqtrace::recorded_reading(cb);
    return cb.has_reading && reading_decodable(cb.kind, &r);
}

// The bytes alone: an area without bytes, NULL or not, is an empty cell.
std::string hex(const tarqtrace::trace_area &area) {
    std::string text;
    if (!area.bytes.empty()) {
        tarqtrace::append_hex_bytes(text, area.bytes.data(), area.bytes.size());
    }
    return text;
}

reading_columns plan_columns(const tarqtrace::trace_recording &trace) {
    std::set<uint32_t> readings, raw, errors;
    for (const auto &session : trace.sessions) {
        for (const recorded_callback &cb : session.callbacks) {
            if (cb.error_code != 0) {
                errors.insert(cb.kind);
            } else if (decoded(cb)) {
                readings.insert(cb.kind);
            } else {
                raw.insert(cb.kind);
            }
        }
    }
    return plan_reading_columns(readings, raw, errors);
}

void fill(const reading_columns &l, const recorded_callback &cb, std::vector<std::string> &row) {
    if (cb.error_code != 0) {
        row[l.errors.at(cb.kind)] = std::to_string(cb.error_code);
        return;
    }
    if (!decoded(cb)) {
        // Both areas, a blank between them when the second has bytes.
        std::string bytes = cb.has_reading ? hex(cb.first) : "";
        if (cb.has_reading && !cb.second.bytes.empty()) {
            bytes += " " + hex(cb.second);
        }
        row[l.bytes.at(cb.kind)] = bytes;
        return;
    }
    const sensor_kind &k = *find_kind(cb.kind);
    SensorReading r = tarqtrace::recorded_reading(cb);
    std::size_t at = l.values.at(cb.kind);
    for (const quantity_unit &q : quantities_of(k)) {
        row[at++] = fixed_point(quantity_fixed(q.id, r), q.decimals);
    }
    if (k.has_status) {
        row[l.status.at(cb.kind)] = std::to_string(cb.status);
    }
}

} // namespace

reading_table tabulate(const tarqtrace::trace_recording &trace) {
    reading_columns l = plan_columns(trace);
    reading_table table;
    table.header = l.header;
    for (const auto &session : trace.sessions) {
        uint32_t last_kind = 0;
        for (const recorded_callback &cb : session.callbacks) {
            // The device delivers each round in kind-bit order: a kind no
            // higher than the last one starts the next round.
            if (table.rows.empty() || last_kind == 0 || cb.kind <= last_kind) {
                table.rows.emplace_back(l.header.size());
                table.rows.back()[0] =
                    tarqtrace::utc_text(trace.start_unix_us + session.at_us + cb.offset_us, 3);
            }
            last_kind = cb.kind;
            fill(l, cb, table.rows.back());
        }
    }
    return table;
}
