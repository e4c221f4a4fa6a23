#include "dashboard_state.h"

#include <algorithm>
#include <cstdio>

namespace {

void add_to_history(quantity_stats &stats, int64_t span_index, int32_t value) {
    if (stats.history.empty() || stats.history.back().span_index != span_index) {
        stats.history.push_back({span_index, 0, 0});
        if (stats.history.size() > spark_cells_kept) {
            stats.history.pop_front();
        }
    }
    stats.history.back().sum += value;
    stats.history.back().count += 1;
}

void record_value(quantity_stats &stats, int32_t value, int64_t span_index, steady_time now) {
    if (stats.count == 0) {
        stats.min = value;
        stats.max = value;
    }
    stats.min = value < stats.min ? value : stats.min;
    stats.max = value > stats.max ? value : stats.max;
    stats.sum += value;
    stats.count += 1;
    stats.now = value;
    stats.seen = true;
    stats.last_seen = now;
    add_to_history(stats, span_index, value);
}

kind_errors *find_errors(dashboard_state &state, uint32_t kind) {
    for (kind_errors &e : state.errors) {
        if (e.kind == kind) {
            return &e;
        }
    }
    return nullptr;
}

void record_reading(dashboard_state &state, uint32_t name, const SensorReading &reading,
                    steady_time now, wall_time wall) {
    const int64_t span_index = (now - state.started) / spark_span;
    for (const quantity_unit &unit : quantity_units) {
        if (unit.kind != name) {
            continue;
        }
        quantity_stats &stats = state.quantities[static_cast<int>(unit.id)];
        record_value(stats, quantity_fixed(unit.id, reading), span_index, now);
        state.aqi.add(
            unit.id,
            std::chrono::duration_cast<std::chrono::milliseconds>(now - state.started).count(),
            stats.now);
        stats.has_status = reading_has_status(name);
        stats.status = reading.status;
    }
    if (kind_errors *e = find_errors(state, name); e != nullptr && e->since_reading > 0) {
        log_event(state, wall,
                  kind_label(name) + " reports again after " + std::to_string(e->since_reading) +
                      " error reports");
        e->since_reading = 0;
    }
}

void record_error(dashboard_state &state, int32_t code, uint32_t name, wall_time wall) {
    kind_errors *entry = find_errors(state, name);
    if (entry == nullptr) {
        state.errors.push_back({name, 0, 0});
        entry = &state.errors.back();
    }
    entry->count += 1;
    entry->since_reading += 1;
    if (entry->since_reading == 1 || entry->last_code != code) {
        log_event(state, wall,
                  kind_label(name) + " error report, code " +
                      report_code_text(code, state.code_words));
    }
    entry->last_code = code;
    state.has_last_error = true;
    state.last_error_kind = name;
    state.last_error_code = code;
    state.last_error_at = wall;
}

std::string hex_bytes(const uint8_t *data, int32_t len) {
    std::string text;
    for (int32_t i = 0; data != nullptr && i < len && i < 16; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", data[i]);
        text += byte;
    }
    return text.empty() ? "-" : text;
}

void record_other(dashboard_state &state, uint32_t name, const SensorReading *reading) {
    state.other_readings += 1;
    if (reading == nullptr || find_kind(name) != nullptr) {
        return; // a known kind's reading too short
    }
    other_kind *entry = nullptr;
    for (other_kind &k : state.other_kinds) {
        entry = k.kind == name ? &k : entry;
    }
    if (entry == nullptr) {
        state.other_kinds.push_back({name, 0, {}});
        entry = &state.other_kinds.back();
    }
    entry->count += 1;
    entry->last_bytes = hex_bytes(reading->first_data, reading->first_len) + " | " +
                        hex_bytes(reading->second_data, reading->second_len);
}

void note_round(dashboard_state &state, uint32_t name, steady_time now) {
    if ((state.round_kinds & name) != 0) {
        state.round_gaps.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(now - state.round_start));
        if (state.round_gaps.size() > round_gaps_kept) {
            state.round_gaps.pop_front();
        }
        state.round_kinds = 0;
    }
    if (state.round_kinds == 0) {
        state.round_start = now;
    }
    state.round_kinds |= name;
}

} // namespace

void record_callback(dashboard_state &state, int32_t error_code, uint32_t name,
                     const SensorReading *reading, steady_time now, wall_time wall) {
    if (error_code != 0) {
        record_error(state, error_code, name, wall);
    } else if (reading != nullptr && reading_decodable(name, reading)) {
        record_reading(state, name, *reading, now, wall);
    } else {
        record_other(state, name, reading);
    }
    note_round(state, name, now);
    state.callbacks += 1;
    state.has_round = true;
    state.last_round = wall;
    state.generation += 1;
}

void reset_statistics(dashboard_state &state) {
    for (quantity_stats &stats : state.quantities) {
        stats.count = 0;
        stats.sum = 0;
        stats.min = stats.now;
        stats.max = stats.now;
        stats.history.clear();
    }
    state.errors.clear();
    state.has_last_error = false;
    state.other_readings = 0;
    state.other_kinds.clear();
    state.generation += 1;
}

void log_event(dashboard_state &state, wall_time at, std::string text) {
    state.events.push_back({at, std::move(text)});
    state.events_logged += 1;
    if (state.events.size() > events_kept) {
        state.events.pop_front();
    }
    state.generation += 1;
}

std::chrono::milliseconds delivered_interval(const dashboard_state &state,
                                             std::chrono::milliseconds setup) {
    if (state.round_gaps.empty()) {
        return setup;
    }
    std::chrono::microseconds sum{0};
    for (const std::chrono::microseconds gap : state.round_gaps) {
        sum += gap;
    }
    const auto measured = std::chrono::duration_cast<std::chrono::milliseconds>(
        sum / static_cast<int64_t>(state.round_gaps.size()));
    const auto differ = measured > setup ? measured - setup : setup - measured;
    if (differ * 4 <= setup) {
        return setup;
    }
    return measured.count() > 0 ? measured : std::chrono::milliseconds(1);
}

bool is_stale(const quantity_stats &stats, steady_time now, std::chrono::milliseconds interval) {
    return stats.seen && is_stale(freshness_rule{interval, {}}, now - stats.last_seen);
}

const kind_errors *errors_of(const dashboard_state &state, uint32_t kind) {
    for (const kind_errors &e : state.errors) {
        if (e.kind == kind) {
            return &e;
        }
    }
    return nullptr;
}

row_state state_of(const dashboard_state &state, quantity q, uint32_t mask, steady_time now,
                   std::chrono::milliseconds interval) {
    const quantity_unit &unit = unit_of(q);
    const quantity_stats &stats = state.quantities[static_cast<int>(q)];
    if ((mask & unit.kind) == 0) {
        return row_state::not_monitored;
    }
    const kind_errors *e = errors_of(state, unit.kind);
    const bool only_errors = e != nullptr && e->since_reading > 0;
    const bool stale = is_stale(stats, now, interval);
    if (only_errors && (!stats.seen || stale)) {
        return row_state::failing;
    }
    if (!stats.seen) {
        return row_state::waiting;
    }
    return stale ? row_state::stale : row_state::reporting;
}

watched_rows rows_to_watch(const dashboard_state &state, uint32_t mask, steady_time now,
                           std::chrono::milliseconds setup) {
    const std::chrono::milliseconds interval = delivered_interval(state, setup);
    watched_rows rows{};
    for (int i = 0; i < quantity_count; ++i) {
        const row_state r = state_of(state, quantity_units[i].id, mask, now, interval);
        rows[i] = r == row_state::failing && !state.quantities[i].seen ? row_state::waiting : r;
    }
    return rows;
}

std::vector<std::string> row_change_events(const watched_rows &before, const watched_rows &now) {
    std::vector<std::string> events;
    for (int i = 0; i < quantity_count; ++i) {
        if (before[i] == now[i]) {
            continue;
        }
        const std::string name = quantity_units[i].name;
        const bool was_quiet = before[i] == row_state::stale || before[i] == row_state::failing;
        if (now[i] == row_state::stale) {
            events.push_back(name + " stale: no reading for three intervals");
        } else if (now[i] == row_state::failing) {
            events.push_back(name +
                             " failing: no reading for three intervals, error reports since");
        } else if (was_quiet && now[i] == row_state::reporting) {
            events.push_back(name + " recovered: fresh readings again");
        }
    }
    return events;
}

double mean_of(const quantity_stats &stats) {
    return stats.count == 0 ? stats.now : static_cast<double>(stats.sum) / stats.count;
}

std::string physical_text(quantity q, double fixed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", unit_of(q).decimals, fixed_to_physical(q, 1) * fixed);
    return text;
}

std::string age_text(std::chrono::milliseconds age) {
    const int64_t seconds = std::max<int64_t>(0, age.count() / 1000);
    if (seconds < 120) {
        return std::to_string(seconds) + " s";
    }
    if (seconds < 120 * 60) {
        return std::to_string(seconds / 60) + " min";
    }
    return std::to_string(seconds / 3600) + " h";
}
