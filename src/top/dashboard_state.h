// What the dashboard knows of the device: every quantity's latest value,
// its statistics since the start (or the last reset) and its recent
// history, and the error reports per kind. Plain data; the caller locks.
#pragma once

#include <sensorlib/tarq.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "conversions.h"
#include "time_text.h"

// The sparkline's cells each hold the mean of this span of time.
inline constexpr std::chrono::milliseconds spark_span{5000};
inline constexpr std::size_t spark_cells_kept = 64;

struct spark_cell {
    int64_t span_index; // time since the start, in spark_spans
    int64_t sum;
    int64_t count;
};

struct quantity_stats {
    bool seen = false;
    int32_t now = 0; // the printed integer, see quantity_fixed
    int32_t min = 0;
    int32_t max = 0;
    int64_t sum = 0;
    int64_t count = 0;
    bool has_status = false;
    uint8_t status = 0;
    steady_time last_seen{};
    std::deque<spark_cell> history; // oldest first, at most spark_cells_kept
};

struct kind_errors {
    uint32_t kind;
    int64_t count;
    int32_t last_code;
};

struct dashboard_state {
    steady_time started{};
    std::array<quantity_stats, quantity_count> quantities{};
    std::vector<kind_errors> errors; // in order of first report
    bool has_last_error = false;
    uint32_t last_error_kind = 0;
    int32_t last_error_code = 0;
    wall_time last_error_at{};
    int64_t other_readings = 0; // kinds we do not decode, readings too short
    bool has_round = false;
    wall_time last_round{};
    uint64_t generation = 0; // bumped by every change
};

// One callback of the library, at the given times.
void record_callback(dashboard_state &state, int32_t error_code, uint32_t name,
                     const SensorReading *reading, steady_time now, wall_time wall);

// Statistics, history and error counts start over; latest values stay.
void reset_statistics(dashboard_state &state);

// No reading for more than three intervals.
bool is_stale(const quantity_stats &stats, steady_time now, std::chrono::milliseconds interval);

double mean_of(const quantity_stats &stats); // in the printed integer's units
