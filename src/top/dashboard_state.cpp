#include "dashboard_state.h"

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

void record_reading(dashboard_state &state, uint32_t name, const SensorReading &reading,
                    steady_time now) {
    const int64_t span_index = (now - state.started) / spark_span;
    for (const quantity_unit &unit : quantity_units) {
        if (unit.kind != name) {
            continue;
        }
        quantity_stats &stats = state.quantities[static_cast<int>(unit.id)];
        record_value(stats, quantity_fixed(unit.id, reading), span_index, now);
        stats.has_status = reading_has_status(name);
        stats.status = reading.status;
    }
}

void record_error(dashboard_state &state, int32_t code, uint32_t name, wall_time wall) {
    kind_errors *entry = nullptr;
    for (kind_errors &e : state.errors) {
        entry = e.kind == name ? &e : entry;
    }
    if (entry == nullptr) {
        state.errors.push_back({name, 0, 0});
        entry = &state.errors.back();
    }
    entry->count += 1;
    entry->last_code = code;
    state.has_last_error = true;
    state.last_error_kind = name;
    state.last_error_code = code;
    state.last_error_at = wall;
}

} // namespace

void record_callback(dashboard_state &state, int32_t error_code, uint32_t name,
                     const SensorReading *reading, steady_time now, wall_time wall) {
    if (error_code != 0) {
        record_error(state, error_code, name, wall);
    } else if (reading != nullptr && reading_decodable(name, reading)) {
        record_reading(state, name, *reading, now);
    } else {
        state.other_readings += 1;
    }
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
    state.generation += 1;
}

bool is_stale(const quantity_stats &stats, steady_time now, std::chrono::milliseconds interval) {
    return stats.seen && now - stats.last_seen > 3 * interval;
}

double mean_of(const quantity_stats &stats) {
    return stats.count == 0 ? stats.now : static_cast<double>(stats.sum) / stats.count;
}
