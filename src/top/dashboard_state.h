// What the dashboard knows of the device: every quantity's latest value,
// its statistics since the start (or the last reset) and its recent
// history, the error reports per kind, the kinds it does not decode, the
// pace the device actually delivers at and a log of events. Plain data;
// the caller locks.
#pragma once

#include <sensorlib/tarq.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "aqi_averages.h"
#include "conversions.h"
#include "freshness.h"
#include "status_text.h"
#include "time_text.h"

// The sparkline's cells each hold the mean of this span of time; an hour
// of them is kept, enough for the widest screen.
inline constexpr std::chrono::milliseconds spark_span{5000};
inline constexpr std::size_t spark_cells_kept = 720;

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
    int64_t since_reading = 0; // error reports since the kind's last reading
};

// A kind the program does not decode: counted, its last bytes kept.
struct other_kind {
    uint32_t kind;
    int64_t count;
    std::string last_bytes; // hex, the two areas apart
};

struct logged_event {
    wall_time at;
    std::string text;
};
inline constexpr std::size_t events_kept = 500;

// Rounds measured to tell the delivered interval: the mean of the last few.
inline constexpr std::size_t round_gaps_kept = 8;

struct dashboard_state {
    steady_time started{};
    std::array<quantity_stats, quantity_count> quantities{};
    std::vector<kind_errors> errors; // in order of first report
    bool has_last_error = false;
    uint32_t last_error_kind = 0;
    int32_t last_error_code = 0;
    wall_time last_error_at{};
    int64_t other_readings = 0;          // kinds we do not decode, readings too short
    std::vector<other_kind> other_kinds; // the kinds of those we do not decode
    bool has_round = false;
    wall_time last_round{};
    int64_t callbacks = 0; // every callback since the start; never reset
    // A round ends when a kind comes again.
    uint32_t round_kinds = 0;
    steady_time round_start{};
    std::deque<std::chrono::microseconds> round_gaps;
    std::deque<logged_event> events;           // oldest first, at most events_kept
    uint64_t events_logged = 0;                // every event since the start, those dropped too
    uint64_t generation = 0;                   // bumped by every change
    const TarqCodeWords *code_words = nullptr; // the library's, if it hands them over
    // The Air Quality Index's averages, hours counted from the start; a
    // reset leaves them: the index is defined over its hours, not over
    // what the screen counts.
    aqi_averages aqi;
};

// One callback of the library, at the given times.
void record_callback(dashboard_state &state, int32_t error_code, uint32_t name,
                     const SensorReading *reading, steady_time now, wall_time wall);

// Statistics, history and error counts start over; latest values stay.
void reset_statistics(dashboard_state &state);

void log_event(dashboard_state &state, wall_time at, std::string text);

// The interval the device delivers at, measured from its rounds, where it
// differs from the setup's by more than a quarter; the setup's otherwise
// and before two rounds have come.
std::chrono::milliseconds delivered_interval(const dashboard_state &state,
                                             std::chrono::milliseconds setup);

// The shared freshness rule, with no floor: tarq-top's reader sits at its
// screen. Stale once no reading has come for more than three intervals.
bool is_stale(const quantity_stats &stats, steady_time now, std::chrono::milliseconds interval);

enum class row_state { not_monitored, waiting, reporting, failing, stale };

// What a quantity's row tells: failing when its kind reported only errors
// since its last reading (or ever) and no fresh reading is there.
row_state state_of(const dashboard_state &state, quantity q, uint32_t mask, steady_time now,
                   std::chrono::milliseconds interval);

// Each row's state as the event log follows it: a sensor that never gave
// a reading reads waiting, not failing (its first error report is logged).
using watched_rows = std::array<row_state, quantity_count>;
watched_rows rows_to_watch(const dashboard_state &state, uint32_t mask, steady_time now,
                           std::chrono::milliseconds setup);

// The events for the rows that went stale or failing, or came back, in
// the words their rows show.
std::vector<std::string> row_change_events(const watched_rows &before, const watched_rows &now);

// The error counts of a kind, or null when it reported none.
const kind_errors *errors_of(const dashboard_state &state, uint32_t kind);

// An age as the screen says it: "12 s", "5 min", "3 h".
std::string age_text(std::chrono::milliseconds age);

double mean_of(const quantity_stats &stats); // in the printed integer's units

// A value in the printed integer's units as the screen says it, in the
// quantity's unit with its decimals.
std::string physical_text(quantity q, double fixed);
