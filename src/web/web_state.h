// What tarq-web knows of the device: its identities, the latest round, a
// history of every quantity (one mean a second, for as long as the history
// setting keeps) and of each kind's status and errors, the error reports,
// and the recent events a client that reconnects may have missed. Fed by the library's callback
// thread, read by the server's: every member locks.
#pragma once

#include <sensorlib/tarq.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "aqi_averages.h"
#include "device_session.h"
#include "freshness.h"
#include "reading_round.h"
#include "reading_table.h"
#include "time_text.h"

// One Server-Sent Event: its id, its name and its JSON.
struct web_event {
    uint64_t id;
    std::string name; // "state", "sensor_error"
    std::string data;
};

// What an event client is sent first, taken at one moment: the events
// after the last id it saw, the newest id (every later event reaches it as
// it comes), and the state.
struct event_catch_up {
    std::vector<web_event> missed;
    bool lost = false;  // some after its last id are no longer kept
    bool ahead = false; // its last id is newer than any made: the server restarted since
    uint64_t newest = 0;
    std::string state;
};

// One second of a quantity's history: the mean is sum / count, in the
// quantity's physical unit.
struct history_second {
    int64_t unix_s;
    double sum;
    int64_t count;
};

// One second of a kind's reports: its latest status byte and error code.
struct kind_second {
    int64_t unix_s;
    int64_t first_us;     // when its first report came, in microseconds since 1970
    bool reading = false; // a decoded reading came in it
    std::optional<uint8_t> status;
    int32_t error = 0; // the last error code of the second, 0 for none
};

struct kind_report {
    uint32_t kind = 0;
    int64_t readings = 0;
    int64_t errors = 0;
    int32_t last_error = 0;
    std::optional<uint8_t> status; // the latest, for kinds with a status byte
    wall_time last_seen{};
    std::optional<wall_time> last_reading; // of the latest value served, none before one
};

// A quantity's latest value served, kept after its sensor falls silent.
struct quantity_reading {
    int32_t fixed; // the printed integer
    std::optional<uint8_t> status;
    wall_time time; // of its reading
};

// What /metrics shows, copied under the lock.
struct web_snapshot {
    std::optional<reading_round> latest;
    std::vector<kind_report> kinds; // in kind-bit order
    int64_t rounds = 0;
    int64_t unknown_readings = 0; // kinds we do not decode, readings too short
    std::array<std::optional<quantity_reading>, quantity_count> last{};
    freshness_rule rule{};
    wall_time taken{}; // the clock when copied: what stale is judged against
    // Each pollutant's Air Quality Index at the time taken, in aqi_scales()
    // order; none for a pollutant without a reading in its window.
    std::array<std::optional<aqi_value>, aqi_pollutant_count> aqi{};

    // By the shared freshness rule, at the time taken; never for what has
    // not been read.
    bool stale(quantity q) const;
    bool stale(const kind_report &k) const;
};

// A part of the kept history, copied under the state's lock: the seconds
// of each quantity and of each kind's reports in a span of time.
struct history_slice {
    std::array<std::vector<history_second>, quantity_count> seconds;
    std::vector<std::vector<kind_second>> kinds; // as web_snapshot::kinds
};

class web_state;

// The kept history as a table, read a slice of seconds at a time: each
// slice is copied under the state's lock and its rows are made after it,
// so that a day's table never holds the library's thread for longer than
// a slice. The columns are those of the seconds kept when it began, and it
// ends with the newest of them; seconds dropped meanwhile are left out.
class history_rows {
public:
    const reading_columns &columns() const { return columns_; }
    // The rows of the next slice that has any, in time order: false once
    // there are none left.
    bool next(std::vector<std::vector<std::string>> &rows);

private:
    friend class web_state;
    explicit history_rows(const web_state &state) : state_(state) {}

    const web_state &state_;
    reading_columns columns_;
    std::vector<uint32_t> kinds_; // the state's, in its order
    std::set<uint32_t> decoded_;  // kinds with a reading since the time asked
    int64_t from_ = 0;            // the first second not yet read
    int64_t last_ = -1;           // the newest second when it began
    history_slice slice_;
};

// The history's table as CSV, as to_csv writes it, a piece at a time.
class history_csv {
public:
    // Appends the next piece: false once the whole text has been appended.
    bool next(std::string &text);

private:
    friend class web_state;
    explicit history_csv(history_rows rows) : rows_(std::move(rows)) {}

    history_rows rows_;
    bool header_sent_ = false;
    std::vector<std::vector<std::string>> slice_;
};

// The history of one quantity as JSON, a piece at a time, in the same
// slices as the table.
class history_points {
public:
    // Appends the next piece: false once the whole text has been appended.
    bool next(std::string &text);

private:
    friend class web_state;
    history_points(const web_state &state, quantity q, int64_t since);

    const web_state &state_;
    const quantity quantity_;
    int64_t from_ = 0;
    int64_t last_ = -1;
    bool begun_ = false;
    bool any_ = false;
    bool ended_ = false;
    history_slice slice_;
};

// The published guidance of every quantity (the bands tarq-top shows), and
// the sources it cites, as JSON.
std::string guidance_document();

using wall_clock = std::function<wall_time()>;

// The error reports served with the state, newest last.
inline constexpr std::size_t errors_served = 20;

class web_state {
public:
    // interval: the setup's, for the freshness rule; clock: what the served
    // documents judge staleness by.
    web_state(
        const device_facts &facts, bool check_status, std::chrono::seconds history,
        std::size_t events_kept,
        std::chrono::milliseconds interval = std::chrono::milliseconds(1000),
        wall_clock clock = [] { return std::chrono::system_clock::now(); });

    // On the library's thread: the events this report made (a completed
    // round, an error), already kept for replay.
    std::vector<web_event> on_callback(int32_t error_code, uint32_t kind,
                                       const SensorReading *reading, wall_time now);

    std::string device_document() const;
    // The latest round, every quantity read before kept with its last value
    // and each one's <key>_time and <key>_stale, the Air Quality Index
    // ("aqi", as aqi_json has it) once a pollutant with one is read, and the
    // kept error reports; "{}" before the first round and the first error.
    std::string state_document() const;
    // The kept history of one quantity since unix_s, as JSON written a
    // piece at a time; it must not outlive this.
    history_points read_history_document(quantity q, int64_t since_unix_s) const;
    // The kept history of every quantity since unix_s as a table, a slice
    // at a time: a row a second, timed by its first report, each value that
    // second's mean, each status and error code its last. It must not
    // outlive this.
    history_rows read_history_table(int64_t since_unix_s) const;
    // The same as CSV, a piece at a time; it must not outlive this.
    history_csv read_history_csv(int64_t since_unix_s) const;
    // For a client that connects, with the last id it saw if any.
    event_catch_up catch_up(std::optional<uint64_t> last_seen) const;
    web_snapshot snapshot() const;
    // Counts the callbacks taken: what is served changes only with it.
    uint64_t changes() const { return changes_.load(); }
    // Changes with the callbacks taken and with each kind turning stale:
    // what /metrics serves changes only with it.
    uint64_t served_version() const;
    const device_facts &facts() const { return facts_; }
    bool check_status() const { return check_status_; }

    // Seconds of history a slice holds: what one hold of the lock copies.
    static constexpr int64_t slice_seconds = 256;

private:
    friend class history_rows;
    friend class history_points;

    // Under the lock: the seconds in [from, to) of the quantities in
    // wanted (one bit per quantity), and of every kind's reports when
    // with_kinds. The first kept second at or after to, if any, comes back
    // in next_from; -1 when there is none up to last.
    void copy_slice(int64_t from, int64_t to, uint32_t wanted, bool with_kinds, history_slice &out,
                    int64_t &next_from) const;
    // Under the lock: the oldest and newest second any kept history has.
    std::pair<int64_t, int64_t> kept_span(uint32_t wanted) const;

    void record_round(const reading_round &round);
    web_snapshot copy() const; // under the lock
    int64_t since_start_ms(wall_time time) const;
    std::string state_text() const; // under the lock: the state document
    void keep(const web_event &event);
    void record_report(std::size_t kind_index, int32_t error_code, std::optional<uint8_t> status,
                       wall_time now);

    mutable std::mutex mutex_;
    const device_facts facts_;
    const bool check_status_;
    const std::chrono::seconds history_;
    const std::size_t events_kept_;
    const wall_clock clock_;
    round_builder rounds_;
    web_snapshot counts_;
    // The index's averages, hours counted from when the state began.
    aqi_averages aqi_;
    const wall_time started_;
    std::array<std::deque<history_second>, quantity_count> seconds_;
    std::vector<std::deque<kind_second>> kind_seconds_; // as counts_.kinds
    // The newest second of each kind with a reading, and with an error:
    // which kinds a table since a time has columns for, without a look at
    // every second kept.
    std::vector<int64_t> last_reading_s_, last_error_s_; // as counts_.kinds
    std::deque<web_event> events_;
    std::deque<nlohmann::json> errors_; // the latest errors_served error reports
    int64_t errors_total_ = 0;
    uint64_t next_id_ = 1;
    std::atomic<uint64_t> changes_{0};
};
