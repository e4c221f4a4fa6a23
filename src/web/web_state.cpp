#include "web_state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>

#include "aqi_document.h"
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

constexpr uint32_t every_quantity = (1u << quantity_count) - 1;

// The seconds of a span, from a history kept in time order: the first one
// after it, if any, lowers next_from.
template <typename Second>
void copy_span(const std::deque<Second> &kept, int64_t from, int64_t to, std::vector<Second> &into,
               int64_t &next_from) {
    into.clear();
    auto at = std::lower_bound(kept.begin(), kept.end(), from,
                               [](const Second &s, int64_t t) { return s.unix_s < t; });
    for (; at != kept.end() && at->unix_s < to; ++at) {
        into.push_back(*at);
    }
    if (at != kept.end() && (next_from < 0 || at->unix_s < next_from)) {
        next_from = at->unix_s;
    }
}

template <typename Second>
void widen_span(const std::deque<Second> &kept, std::pair<int64_t, int64_t> &span) {
    if (!kept.empty()) {
        span.first = std::min(span.first, kept.front().unix_s);
        span.second = std::max(span.second, kept.back().unix_s);
    }
}

constexpr std::pair<int64_t, int64_t> no_span{std::numeric_limits<int64_t>::max(), -1};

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
                     std::size_t events_kept, std::chrono::milliseconds interval, wall_clock clock)
    : facts_(facts), check_status_(check_status), history_(history), events_kept_(events_kept),
      clock_(std::move(clock)), started_(clock_()) {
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
    last_reading_s_.assign(counts_.kinds.size(), -1);
    last_error_s_.assign(counts_.kinds.size(), -1);
}

void web_state::keep(const web_event &event) {
    events_.push_back(event);
    while (events_.size() > events_kept_) {
        events_.pop_front();
    }
}

void web_state::record_report(std::size_t kind_index, int32_t error_code,
                              std::optional<uint8_t> status, wall_time now) {
    std::deque<kind_second> &kept = kind_seconds_[kind_index];
    // A clock set back adds to the newest second: the history stays in
    // time order, as its readers need.
    const int64_t second =
        std::max(unix_seconds(now), kept.empty() ? int64_t{-1} : kept.back().unix_s);
    if (kept.empty() || kept.back().unix_s != second) {
        kept.push_back(kind_second{second, unix_micros(now), false, std::nullopt, 0});
    }
    if (error_code != 0) {
        kept.back().error = error_code;
        last_error_s_[kind_index] = second;
    } else {
        kept.back().reading = true;
        kept.back().status = status;
        last_reading_s_[kind_index] = second;
    }
    while (!kept.empty() && kept.front().unix_s <= second - history_.count()) {
        kept.pop_front();
    }
}

void web_state::record_round(const reading_round &round) {
    for (int i = 0; i < quantity_count; ++i) {
        if (!round.values[i]) {
            continue;
        }
        std::deque<history_second> &kept = seconds_[i];
        const int64_t second =
            std::max(unix_seconds(round.time), kept.empty() ? int64_t{-1} : kept.back().unix_s);
        const int64_t oldest = second - history_.count();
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
        aqi_.add(static_cast<quantity>(i), since_start_ms(round.times[i]), *round.values[i]);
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
        json error = error_json(kind, error_code, now);
        made.push_back({next_id_++, "sensor_error", error.dump()});
        errors_.push_back(std::move(error));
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
            made.push_back({next_id_++, "state", ::state_document(*round, check_status_)});
        }
    }
    for (const web_event &event : made) {
        keep(event);
    }
    changes_.fetch_add(1);
    return made;
}

std::string web_state::device_document() const {
    return info_document(facts_);
}

std::string web_state::state_document() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_text();
}

std::string web_state::state_text() const {
    const web_snapshot s = copy();
    json state = s.latest ? state_json(*s.latest, check_status_) : json::object();
    for (const quantity_unit &unit : quantity_units) {
        const auto &reading = s.last[static_cast<int>(unit.id)];
        if (!reading) {
            continue;
        }
        const std::string key = unit.key;
        if (!state.contains(key)) { // not in the latest round: its sensor fell silent
            state[key] = physical_number(unit.id, reading->fixed);
            if (check_status_ && reading->status) {
                state[key + "_status"] = *reading->status;
            }
        }
        state[key + "_time"] = iso_time(reading->time);
        state[key + "_stale"] = s.stale(unit.id);
    }
    if (nlohmann::json aqi = aqi_json(s.aqi); !aqi.empty()) {
        state["aqi"] = std::move(aqi);
    }
    if (!errors_.empty()) {
        state["recent_errors"] = errors_; // a deque is a JSON array
        state["errors_total"] = errors_total_;
    }
    return state.dump();
}

void web_state::copy_slice(int64_t from, int64_t to, uint32_t wanted, bool with_kinds,
                           history_slice &out, int64_t &next_from) const {
    next_from = -1;
    out.kinds.resize(kind_seconds_.size());
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < quantity_count; ++i) {
        if ((wanted >> i & 1u) != 0) {
            copy_span(seconds_[i], from, to, out.seconds[i], next_from);
        } else {
            out.seconds[i].clear();
        }
    }
    for (std::size_t i = 0; i < kind_seconds_.size(); ++i) {
        if (with_kinds) {
            copy_span(kind_seconds_[i], from, to, out.kinds[i], next_from);
        } else {
            out.kinds[i].clear();
        }
    }
}

std::pair<int64_t, int64_t> web_state::kept_span(uint32_t wanted) const {
    std::pair<int64_t, int64_t> span = no_span;
    for (int i = 0; i < quantity_count; ++i) {
        if ((wanted >> i & 1u) != 0) {
            widen_span(seconds_[i], span);
        }
    }
    return span;
}

history_points::history_points(const web_state &state, quantity q, int64_t since)
    : state_(state), quantity_(q) {
    std::pair<int64_t, int64_t> span;
    {
        std::lock_guard<std::mutex> lock(state.mutex_);
        span = state.kept_span(1u << static_cast<int>(q));
    }
    from_ = std::max(since, span.first);
    last_ = span.second;
}

bool history_points::next(std::string &text) {
    if (ended_) {
        return false;
    }
    if (!begun_) {
        begun_ = true;
        text += "{\"points\":[";
        return true;
    }
    const int index = static_cast<int>(quantity_);
    while (from_ >= 0 && from_ <= last_) {
        const int64_t to = std::min(from_ + web_state::slice_seconds, last_ + 1);
        int64_t next_from = -1;
        state_.copy_slice(from_, to, 1u << index, false, slice_, next_from);
        from_ = next_from > last_ ? -1 : next_from;
        if (slice_.seconds[index].empty()) {
            continue;
        }
        // Written by the same writer as the whole document would be, less
        // the slice's brackets.
        json points = json::array();
        for (const history_second &s : slice_.seconds[index]) {
            points.push_back({s.unix_s, s.sum / static_cast<double>(s.count)});
        }
        const std::string written = points.dump();
        text += any_ ? "," : "";
        text.append(written, 1, written.size() - 2);
        any_ = true;
        return true;
    }
    const quantity_unit &unit = unit_of(quantity_);
    const std::string rest = json{{"quantity", unit.key}, {"unit", unit.unit}}.dump();
    text += "],";
    text.append(rest, 1);
    ended_ = true;
    return true;
}

bool history_rows::next(std::vector<std::vector<std::string>> &rows) {
    rows.clear();
    while (rows.empty() && from_ >= 0 && from_ <= last_) {
        const int64_t from = from_;
        const int64_t to = std::min(from + web_state::slice_seconds, last_ + 1);
        int64_t next_from = -1;
        state_.copy_slice(from, to, every_quantity, true, slice_, next_from);
        from_ = next_from > last_ ? -1 : next_from;

        const std::size_t span = static_cast<std::size_t>(to - from);
        std::vector<int64_t> first_us(span, std::numeric_limits<int64_t>::max());
        for (const auto &kept : slice_.kinds) {
            for (const kind_second &s : kept) {
                int64_t &first = first_us[static_cast<std::size_t>(s.unix_s - from)];
                first = std::min(first, s.first_us);
            }
        }
        std::vector<std::vector<std::string>> cells(span);
        const auto row = [&](int64_t second) -> std::vector<std::string> & {
            const std::size_t at = static_cast<std::size_t>(second - from);
            std::vector<std::string> &r = cells[at];
            if (r.empty()) {
                r.resize(columns_.header.size());
                const int64_t first = first_us[at];
                r[0] = tarqtrace::utc_text(
                    first != std::numeric_limits<int64_t>::max() ? first : second * 1'000'000, 3);
            }
            return r;
        };
        for (const uint32_t kind : decoded_) {
            std::size_t at = columns_.values.at(kind);
            for (const quantity_unit &q : quantities_of(*find_kind(kind))) {
                for (const history_second &s : slice_.seconds[static_cast<int>(q.id)]) {
                    row(s.unix_s)[at] =
                        rounded_point(s.sum / static_cast<double>(s.count), q.decimals);
                }
                ++at;
            }
        }
        for (std::size_t i = 0; i < kinds_.size(); ++i) {
            const auto status = columns_.status.find(kinds_[i]);
            const auto errors = columns_.errors.find(kinds_[i]);
            for (const kind_second &s : slice_.kinds[i]) {
                if (s.status && status != columns_.status.end()) {
                    row(s.unix_s)[status->second] = std::to_string(*s.status);
                }
                if (s.error != 0 && errors != columns_.errors.end()) {
                    row(s.unix_s)[errors->second] = std::to_string(s.error);
                }
            }
        }
        for (std::vector<std::string> &r : cells) {
            if (!r.empty()) {
                rows.push_back(std::move(r));
            }
        }
    }
    return !rows.empty();
}

bool history_csv::next(std::string &text) {
    if (!header_sent_) {
        header_sent_ = true;
        append_csv_line(text, rows_.columns().header);
        return true;
    }
    if (!rows_.next(slice_)) {
        return false;
    }
    for (const std::vector<std::string> &row : slice_) {
        append_csv_line(text, row);
    }
    return true;
}

history_points web_state::read_history_document(quantity q, int64_t since_unix_s) const {
    return history_points(*this, q, since_unix_s);
}

history_rows web_state::read_history_table(int64_t since_unix_s) const {
    history_rows rows(*this);
    std::set<uint32_t> errors;
    std::pair<int64_t, int64_t> span = no_span;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < counts_.kinds.size(); ++i) {
            const std::deque<kind_second> &kept = kind_seconds_[i];
            const uint32_t kind = counts_.kinds[i].kind;
            rows.kinds_.push_back(kind);
            if (kept.empty()) {
                continue;
            }
            // The newest is still kept when it is not older than the oldest.
            const int64_t from = std::max(since_unix_s, kept.front().unix_s);
            if (last_reading_s_[i] >= from) {
                rows.decoded_.insert(kind);
            }
            if (last_error_s_[i] >= from) {
                errors.insert(kind);
            }
            widen_span(kept, span);
        }
        const std::pair<int64_t, int64_t> quantities = kept_span(every_quantity);
        span = {std::min(span.first, quantities.first), std::max(span.second, quantities.second)};
    }
    rows.columns_ = plan_reading_columns(rows.decoded_, {}, errors);
    rows.from_ = std::max(since_unix_s, span.first);
    rows.last_ = span.second;
    return rows;
}

history_csv web_state::read_history_csv(int64_t since_unix_s) const {
    return history_csv(read_history_table(since_unix_s));
}

int64_t web_state::since_start_ms(wall_time time) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time - started_).count();
}

web_snapshot web_state::copy() const {
    web_snapshot s = counts_;
    s.taken = clock_();
    s.aqi = aqi_.values(since_start_ms(s.taken));
    return s;
}

event_catch_up web_state::catch_up(std::optional<uint64_t> last_seen) const {
    event_catch_up up;
    std::lock_guard<std::mutex> lock(mutex_);
    up.newest = next_id_ - 1;
    up.state = state_text();
    up.ahead = last_seen && *last_seen > up.newest;
    if (!last_seen || up.ahead) {
        return up; // what it saw, if anything, is not of this run: the state alone
    }
    for (const web_event &event : events_) {
        if (event.id > *last_seen) {
            up.missed.push_back(event);
        }
    }
    up.lost = events_.empty() ? *last_seen < up.newest : events_.front().id > *last_seen + 1;
    return up;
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
