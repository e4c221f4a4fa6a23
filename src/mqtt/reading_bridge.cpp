#include "reading_bridge.h"

#include <algorithm>

#include "bridge_documents.h"

void reading_bridge::configure(const bridge_settings &settings, const device_facts &facts,
                               bool check_status, publish_fn publish, wall_time start) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    facts_ = facts;
    check_status_ = check_status;
    publish_ = std::move(publish);
    rounds_ = round_builder{};
    rounds_.monitored = facts.mask;
    error_counts_ = {};
    last_reading_ = start;
    last_report_.fill(start);
    last_callback_ = start;
    without_data_ = false;
    aqi_ = aqi_averages{};
    started_ = start;
    configured_ = true;
}

// Every round is added once, published or not: the averages are the
// device's, not the broker's.
aqi_values reading_bridge::add_to_aqi(const reading_round &round) {
    const auto since_start = [this](wall_time t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - started_).count();
    };
    for (const aqi_scale &scale : aqi_scales()) {
        const std::optional<int32_t> &value = round.values[static_cast<int>(scale.id)];
        if (value) {
            aqi_.add(scale.id, since_start(round.times[static_cast<int>(scale.id)]), *value);
        }
    }
    return aqi_.values(since_start(round.time));
}

void reading_bridge::publish_state(const reading_round &round) {
    const std::string payload =
        full_state_document(round, rounds_.monitored, check_status_, add_to_aqi(round));
    if (publish_(state_topic(settings_), payload, false)) {
        return;
    }
    if (waiting_) {
        ++dropped_rounds_; // superseded by a newer one
    }
    waiting_ = payload;
}

// Silence is measured at each report, of any kind: a device that falls
// silent as a whole is the no-data watchdog's, and leaves no round waiting.
// When it is back, every kind has its first round again to report in, or
// the first kind to report would be sent alone, the others as unknown.
void reading_bridge::note_silence(uint32_t kind, wall_time now, std::vector<std::string> &notes) {
    const freshness_rule rule = no_data_rule(settings_);
    if (is_stale(rule, now - last_callback_)) {
        last_report_.fill(now);
    }
    last_callback_ = now;
    uint32_t fell_silent = 0;
    for (uint32_t bit = 0; bit < last_report_.size(); ++bit) {
        const uint32_t k = uint32_t{1} << bit;
        if ((rounds_.monitored & k) == 0) {
            continue;
        }
        // The round builder's silent kinds: a report clears its kind there,
        // after this.
        const bool silent = (rounds_.silent & k) != 0;
        if (k == kind) {
            if (silent) {
                notes.push_back(kind_label(k) + " reports again");
            }
            last_report_[bit] = now;
        } else if (!silent && is_stale(rule, now - last_report_[bit])) {
            fell_silent |= k;
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(now - last_report_[bit]).count();
            notes.push_back("no report from " + kind_label(k) + " for " + std::to_string(seconds) +
                            " s: its values sent as unknown");
        }
    }
    if (fell_silent != 0) {
        if (const std::optional<reading_round> waited = mark_silent(rounds_, fell_silent)) {
            publish_state(*waited);
        }
    }
}

std::vector<std::string> reading_bridge::on_callback(int32_t error_code, uint32_t kind,
                                                     const SensorReading *reading, wall_time now) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> notes;
    if (!configured_) {
        return notes;
    }
    note_silence(kind, now, notes);
    if (error_code != 0 &&
        !publish_(error_topic(settings_), error_document(kind, error_code, now), false)) {
        ++dropped_errors_;
    }
    if (error_code != 0) {
        publish_last_error(kind, error_code, now);
    } else if ((rounds_.monitored & kind) != 0) {
        last_reading_ = now;
    }
    const closed_rounds closed = add_report(rounds_, error_code, kind, reading, now);
    for (const auto &round : {closed.interrupted, closed.completed}) {
        if (round) {
            publish_state(*round);
        }
    }
    return notes;
}

void reading_bridge::publish_last_error(uint32_t kind, int32_t error_code, wall_time now) {
    for (std::size_t i = 0; i < std::size(sensor_kinds); ++i) {
        if (sensor_kinds[i].kind == kind && (rounds_.monitored & kind) != 0) {
            ++error_counts_[i];
            publish_(last_error_topic(settings_, sensor_kinds[i]),
                     last_error_document(error_code, error_counts_[i], now), true);
        }
    }
}

std::string reading_bridge::check_for_data(wall_time now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!configured_) {
        return {};
    }
    if (reading_held_ && now - held_since_ >= held_read_limit) {
        reading_held_ = false;
        publish_discovery(discovery_messages(settings_, facts_, check_status_));
    }
    const bool without = is_stale(no_data_rule(settings_), now - last_reading_);
    if (without == without_data_) {
        return {};
    }
    without_data_ = without;
    publish_(availability_topic(settings_), without ? "offline" : "online", true);
    if (without) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(now - last_reading_).count();
        return "no reading from the device for " + std::to_string(seconds) +
               " s: marked unavailable";
    }
    return "readings resumed: marked available";
}

void reading_bridge::publish_discovery(const std::vector<discovery_message> &messages) {
    for (const discovery_message &m : messages) {
        publish_(m.topic, m.payload, m.retain);
    }
}

// Under the lock.
void reading_bridge::send_discovery_again() {
    // While the broker's discovery is read, all of it is on its way.
    if (!configured_ || !settings_.config.discovery || reading_held_) {
        return;
    }
    publish_discovery(discovery_configs(settings_, facts_, check_status_));
    publish_(availability_topic(settings_), without_data_ ? "offline" : "online", true);
}

wall_time reading_bridge::next_check(wall_time now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!configured_ || without_data_) {
        return now + resume_poll;
    }
    // The least silence is_stale calls stale.
    const freshness_rule rule = no_data_rule(settings_);
    const auto stale_from = std::max<wall_time::duration>(
        missed_intervals * rule.interval + wall_time::duration(1), rule.floor);
    wall_time next = last_reading_ + stale_from;
    if (reading_held_) {
        next = std::min(next, held_since_ + held_read_limit);
    }
    return next;
}

void reading_bridge::on_message(const std::string &topic, const std::string &payload,
                                bool retained) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!configured_) {
        return;
    }
    if (topic == home_assistant_status_topic(settings_)) {
        if (payload == "online") {
            send_discovery_again();
        }
        return;
    }
    // Only what a subscription made now was sent for: the broker's own.
    if (!reading_held_ || !retained) {
        return;
    }
    if (topic != availability_topic(settings_)) {
        note_held_discovery(settings_, topic, payload, held_);
        return;
    }
    reading_held_ = false;
    publish_discovery(discovery_messages(settings_, facts_, check_status_, held_));
}

std::string reading_bridge::on_connected(wall_time now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!configured_) {
        return {};
    }
    reading_held_ = settings_.config.discovery;
    held_ = held_discovery{};
    held_since_ = now;
    publish_(info_topic(settings_), info_document(facts_), true);
    publish_(availability_topic(settings_), without_data_ ? "offline" : "online", true);
    if (waiting_ && publish_(state_topic(settings_), *waiting_, false)) {
        waiting_.reset();
    }
    std::string note;
    if (dropped_rounds_ != 0 || dropped_errors_ != 0) {
        note = std::to_string(dropped_rounds_) + " rounds and " + std::to_string(dropped_errors_) +
               " error reports dropped while disconnected";
        dropped_rounds_ = 0;
        dropped_errors_ = 0;
    }
    return note;
}
