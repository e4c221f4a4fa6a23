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

// A quantity's column: its title and its unit.
std::string column_of(const quantity_unit &q) {
    return std::string(q.title) + " (" + q.unit + ")";
}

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

// Column positions, found from what the trace holds.
struct layout {
    std::vector<std::string> header;
    std::map<uint32_t, std::size_t> values; // first quantity column of a kind
    std::map<uint32_t, std::size_t> status;
    std::map<uint32_t, std::size_t> bytes;
    std::map<uint32_t, std::size_t> errors;
};

layout plan_columns(const tarqtrace::trace_recording &trace) {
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
    layout l;
    l.header.push_back("time (UTC)");
    std::set<uint32_t> kinds(readings);
    kinds.insert(raw.begin(), raw.end());
    kinds.insert(errors.begin(), errors.end());
    for (uint32_t kind : kinds) {
        const sensor_kind *k = find_kind(kind);
        if (k != nullptr) {
            l.values[kind] = l.header.size();
            for (const quantity_unit &q : quantities_of(*k)) {
                l.header.push_back(column_of(q));
            }
            if (k->has_status) {
                l.status[kind] = l.header.size();
                l.header.push_back(std::string(k->name) + " status");
            }
        }
        if (raw.count(kind) != 0) {
            l.bytes[kind] = l.header.size();
            l.header.push_back(kind_label(kind) + " bytes");
        }
    }
    for (uint32_t kind : errors) {
        l.errors[kind] = l.header.size();
        l.header.push_back(kind_label(kind) + " error");
    }
    return l;
}

void fill(const layout &l, const recorded_callback &cb, std::vector<std::string> &row) {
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

std::string fixed_point(int32_t value, int decimals) {
    int32_t scale = 1;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10;
    }
    int64_t magnitude = std::llabs(static_cast<int64_t>(value));
    std::string text = (value < 0 ? "-" : "") + std::to_string(magnitude / scale);
    if (decimals > 0) {
        std::string fraction = std::to_string(magnitude % scale);
        text +=
            "." + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
    }
    return text;
}

trace_table tabulate(const tarqtrace::trace_recording &trace) {
    layout l = plan_columns(trace);
    trace_table table;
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

std::string to_csv(const trace_table &table) {
    std::string text;
    const auto line = [&](const std::vector<std::string> &cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            text += (i == 0 ? "" : ",") + cells[i];
        }
        text += "\n";
    };
    line(table.header);
    for (const auto &row : table.rows) {
        line(row);
    }
    return text;
}
