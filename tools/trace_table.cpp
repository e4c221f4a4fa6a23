#include "trace_table.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "hex_text.h"
#include "readings/conversions.h"

namespace {

using tarqtrace::recorded_callback;

// A kind's quantities: column name, and which of the program's quantities
// (conversions.h: its value and its decimals) fills it.
struct quantity_column {
    const char *column;
    quantity id;
};

// Each kind's columns, with the units and decimals of the printed integers.
struct kind_columns {
    uint32_t kind;
    const char *name;
    std::vector<quantity_column> quantities;
    bool has_status;
};

const std::vector<kind_columns> &known_kinds() {
    static const std::vector<kind_columns> kinds = {
        {SENSOR_HCHO, "HCHO", {{"HCHO (ppm)", quantity::hcho}}, false},
        {SENSOR_PM,
         "PM",
         {{"PM2.5 (\u00b5g/m\u00b3)", quantity::pm2_5}, {"PM10 (\u00b5g/m\u00b3)", quantity::pm10}},
         false},
        {SENSOR_CO2, "CO2", {{"CO2 (ppm)", quantity::co2}}, true},
        {SENSOR_CO, "CO", {{"CO (ppm)", quantity::co}}, true},
        {SENSOR_O3, "O3", {{"O3 (ppm)", quantity::o3}}, true},
        {SENSOR_TVOC, "TVOC", {{"TVOC (ppm)", quantity::tvoc}}, true},
        {SENSOR_TH,
         "TH",
         {{"Temperature (\u00b0C)", quantity::temperature}, {"RH (%)", quantity::humidity}},
         false},
    };
    return kinds;
}

const kind_columns *known(uint32_t kind) {
    for (const kind_columns &k : known_kinds()) {
        if (k.kind == kind) {
            return &k;
        }
    }
    return nullptr;
}

std::string kind_name(uint32_t kind) {
    if (const kind_columns *k = known(kind)) {
        return k->name;
    }
    return tarqtrace::hex32(kind);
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
        const kind_columns *k = known(kind);
        if (k != nullptr) {
            l.values[kind] = l.header.size();
            for (const quantity_column &q : k->quantities) {
                l.header.push_back(q.column);
            }
            if (k->has_status) {
                l.status[kind] = l.header.size();
                l.header.push_back(std::string(k->name) + " status");
            }
        }
        if (raw.count(kind) != 0) {
            l.bytes[kind] = l.header.size();
            l.header.push_back(kind_name(kind) + " bytes");
        }
    }
    for (uint32_t kind : errors) {
        l.errors[kind] = l.header.size();
        l.header.push_back(kind_name(kind) + " error");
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
    const kind_columns &k = *known(cb.kind);
    SensorReading r = tarqtrace::recorded_reading(cb);
    std::size_t at = l.values.at(cb.kind);
    for (const quantity_column &q : k.quantities) {
        row[at++] = fixed_point(quantity_fixed(q.id, r), unit_of(q.id).decimals);
    }
    if (k.has_status) {
        row[l.status.at(cb.kind)] = std::to_string(cb.status);
    }
}

} // namespace

std::string utc_text(int64_t unix_us) {
    using namespace std::chrono;
    sys_time<milliseconds> at{floor<milliseconds>(microseconds(unix_us))};
    auto day = floor<days>(at);
    year_month_day date{day};
    hh_mm_ss time{at - day};
    char text[40];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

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
                table.rows.back()[0] = utc_text(trace.start_unix_us + session.at_us + cb.offset_us);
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
