#include "web_state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "conversions.h"
#include "documents.h"
#include "guidance.h"
#include "utc_text.h"

using nlohmann::json;

namespace {

uint32_t monitored_kinds(const device_facts &facts) {
    uint32_t mask = 0;
    for (const sensor_kind &kind : sensor_kinds) {
        mask |= facts.mask & kind.kind;
    }
    return mask;
}

int64_t unix_seconds(wall_time time) {
    return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

// When each second's first report came, over every kind.
std::map<int64_t, int64_t> first_reports(const std::vector<std::deque<kind_second>> &kinds) {
    std::map<int64_t, int64_t> first_us;
    for (const auto &kept : kinds) {
        for (const kind_second &s : kept) {
            const auto [at, fresh] = first_us.emplace(s.unix_s, s.first_us);
            at->second = fresh ? at->second : std::min(at->second, s.first_us);
        }
    }
    return first_us;
}

// A whole number stays one in JSON (450, not 450.0), as in the state payload.
json physical_json(quantity q, int32_t fixed) {
    if (unit_of(q).decimals == 0) {
        return fixed;
    }
    return fixed_to_physical(q, fixed);
}

} // namespace

bool web_snapshot::stale(quantity q) const {
    const auto &reading = last[static_cast<int>(q)];
    return reading && is_stale(rule, taken - reading->time);
}

bool web_snapshot::stale(const kind_report &k) const {
    return k.last_reading && is_stale(rule, taken - *k.last_reading);
}

std::string guidance_document() {
    json sources = json::array();
    for (const char *source : guidance_sources) {
        sources.push_back(source);
    }
    json quantities = json::object();
    for (const quantity_unit &unit : quantity_units) {
        const guidance &g = guidance_for(unit.id);
        quantities[unit.key] = {{"low", g.low}, {"high", g.high}, {"source", g.source}};
    }
    return json{{"sources", sources}, {"quantities", quantities}}.dump();
}

web_state::web_state(const device_facts &facts, bool check_status, std::chrono::seconds history,
                     std::size_t events_kept, std::chrono::milliseconds interval,
                     wall_clock clock)
    : facts_(facts), check_status_(check_status), history_(history), events_kept_(events_kept),
      clock_(std::move(clock)) {
    counts_.rule = freshness_rule{interval, network_floor};
    rounds_.monitored = monitored_kinds(facts);
    for (const sensor_kind &kind : sensor_kinds) {
        if ((rounds_.monitored & kind.kind) != 0) {
            kind_report report;
            report.kind = kind.kind;
            counts_.kinds.push_back(report);
        }
    }
    kind_seconds_.resize(counts_.kinds.size());
}

void web_state::keep(const web_event &event) {
    events_.push_back(event);
    while (events_.size() > events_kept_) {
        events_.pop_front();
    }
}

void web_state::record_report(std::size_t kind_index, int32_t error_code,
                              std::optional<uint8_t> status, wall_time now) {
    const int64_t second = unix_seconds(now);
    std::deque<kind_second> &kept = kind_seconds_[kind_index];
    if (kept.empty() || kept.back().unix_s != second) {
        kept.push_back(kind_second{second, unix_micros(now), false, std::nullopt, 0});
    }
    if (error_code != 0) {
        kept.back().error = error_code;
    } else {
        kept.back().reading = true;
        kept.back().status = status;
    }
    while (!kept.empty() && kept.front().unix_s <= second - history_.count()) {
        kept.pop_front();
    }
}

void web_state::record_round(const reading_round &round) {
    const int64_t second = unix_seconds(round.time);
    const int64_t oldest = second - history_.count();
    for (int i = 0; i < quantity_count; ++i) {
        if (!round.values[i]) {
            continue;
        }
        std::deque<history_second> &kept = seconds_[i];
        const double value = fixed_to_physical(static_cast<quantity>(i), *round.values[i]);
        if (kept.empty() || kept.back().unix_s != second) {
            kept.push_back({second, 0, 0});
        }
        kept.back().sum += value;
        kept.back().count += 1;
        while (!kept.empty() && kept.front().unix_s <= oldest) {
            kept.pop_front();
        }
        counts_.last[i] = quantity_reading{*round.values[i], round.statuses[i], round.times[i]};
        for (kind_report &k : counts_.kinds) {
            if (k.kind == unit_of(static_cast<quantity>(i)).kind &&
                (!k.last_reading || *k.last_reading < round.times[i])) {
                k.last_reading = round.times[i];
            }
        }
    }
    counts_.latest = round;
    counts_.rounds += 1;
}

std::vector<web_event> web_state::on_callback(int32_t error_code, uint32_t kind,
                                              const SensorReading *reading, wall_time now) {
    std::vector<web_event> made;
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < counts_.kinds.size(); ++i) {
        kind_report &k = counts_.kinds[i];
        if (k.kind != kind) {
            continue;
        }
        k.last_seen = now;
        if (error_code != 0) {
            k.errors += 1;
            k.last_error = error_code;
            record_report(i, error_code, std::nullopt, now);
        } else if (reading != nullptr && reading_decodable(kind, reading)) {
            k.readings += 1;
            k.status =
                reading_has_status(kind) ? std::optional<uint8_t>(reading->status) : std::nullopt;
            record_report(i, 0, k.status, now);
        }
    }
    if (error_code != 0) {
        made.push_back({next_id_++, "sensor_error", error_payload(kind, error_code, now)});
        errors_.push_back(made.back().data);
        errors_total_ += 1;
        while (errors_.size() > errors_served) {
            errors_.pop_front();
        }
    } else if (reading == nullptr || !reading_decodable(kind, reading)) {
        counts_.unknown_readings += 1;
    }
    const closed_rounds closed = add_report(rounds_, error_code, kind, reading, now);
    for (const auto &round : {closed.interrupted, closed.completed}) {
        if (round) {
            record_round(*round);
            made.push_back({next_id_++, "state", state_payload(*round, check_status_)});
        }
    }
    for (const web_event &event : made) {
        keep(event);
    }
    changes_.fetch_add(1);
    return made;
}

std::string web_state::device_document() const {
    return info_payload(facts_);
}

std::string web_state::state_document() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const web_snapshot s = copy();
    json state = s.latest ? json::parse(state_payload(*s.latest, check_status_)) : json::object();
    for (const quantity_unit &unit : quantity_units) {
        const auto &reading = s.last[static_cast<int>(unit.id)];
        if (!reading) {
            continue;
        }
        const std::string key = unit.key;
        if (!state.contains(key)) { // not in the latest round: its sensor fell silent
            state[key] = physical_json(unit.id, reading->fixed);
            if (check_status_ && reading->status) {
                state[key + "_status"] = *reading->status;
            }
        }
        state[key + "_time"] = iso_time(reading->time);
        state[key + "_stale"] = s.stale(unit.id);
    }
    if (!errors_.empty()) {
        json errors = json::array();
        for (const std::string &error : errors_) {
            errors.push_back(json::parse(error));
        }
        state["recent_errors"] = errors;
        state["errors_total"] = errors_total_;
    }
    return state.dump();
}

std::string web_state::history_document(quantity q, int64_t since_unix_s) const {
    const quantity_unit &unit = unit_of(q);
    json points = json::array();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const history_second &s : seconds_[static_cast<int>(q)]) {
            if (s.unix_s >= since_unix_s) {
                points.push_back({s.unix_s, s.sum / static_cast<double>(s.count)});
            }
        }
    }
    return json{{"quantity", unit.key}, {"unit", unit.unit}, {"points", points}}.dump();
}

reading_table web_state::history_table(int64_t since_unix_s) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<uint32_t> decoded, errors;
    for (std::size_t i = 0; i < counts_.kinds.size(); ++i) {
        for (const kind_second &s : kind_seconds_[i]) {
            if (s.unix_s >= since_unix_s && s.reading) {
                decoded.insert(counts_.kinds[i].kind);
            }
            if (s.unix_s >= since_unix_s && s.error != 0) {
                errors.insert(counts_.kinds[i].kind);
            }
        }
    }
    const reading_columns columns = plan_reading_columns(decoded, {}, errors);
    const std::map<int64_t, int64_t> first_us = first_reports(kind_seconds_);
    std::map<int64_t, std::vector<std::string>> rows;
    const auto row = [&](int64_t second) -> std::vector<std::string> & {
        std::vector<std::string> &r = rows[second];
        if (r.empty()) {
            r.resize(columns.header.size());
            const auto first = first_us.find(second);
            r[0] = tarqtrace::utc_text(first != first_us.end() ? first->second : second * 1'000'000,
                                       3);
        }
        return r;
    };
    for (const uint32_t kind : decoded) {
        std::size_t at = columns.values.at(kind);
        for (const quantity_unit &q : quantities_of(*find_kind(kind))) {
            for (const history_second &s : seconds_[static_cast<int>(q.id)]) {
                if (s.unix_s >= since_unix_s) {
                    row(s.unix_s)[at] =
                        rounded_point(s.sum / static_cast<double>(s.count), q.decimals);
                }
            }
            ++at;
        }
    }
    for (std::size_t i = 0; i < counts_.kinds.size(); ++i) {
        const uint32_t kind = counts_.kinds[i].kind;
        for (const kind_second &s : kind_seconds_[i]) {
            if (s.unix_s < since_unix_s) {
                continue;
            }
            if (s.status && columns.status.count(kind) != 0) {
                row(s.unix_s)[columns.status.at(kind)] = std::to_string(*s.status);
            }
            if (s.error != 0) {
                row(s.unix_s)[columns.errors.at(kind)] = std::to_string(s.error);
            }
        }
    }
    reading_table table{columns.header, {}};
    for (auto &[second, cells] : rows) {
        table.rows.push_back(std::move(cells));
    }
    return table;
}

bool web_state::events_after(uint64_t id, std::vector<web_event> &out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const web_event &event : events_) {
        if (event.id > id) {
            out.push_back(event);
        }
    }
    const bool complete = events_.empty() ? id + 1 >= next_id_ : events_.front().id <= id + 1;
    return complete;
}

web_snapshot web_state::copy() const {
    web_snapshot s = counts_;
    s.taken = clock_();
    return s;
}

web_snapshot web_state::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return copy();
}

uint64_t web_state::served_version() const {
    const web_snapshot s = snapshot();
    uint64_t stale = 0;
    for (std::size_t i = 0; i < s.kinds.size(); ++i) {
        stale |= s.stale(s.kinds[i]) ? uint64_t{1} << i : 0;
    }
    return changes_.load() << std::size(sensor_kinds) | stale;
}
