#include "reading_bridge.h"

#include "payloads.h"

void reading_bridge::configure(const bridge_settings &settings, const device_facts &facts,
                               bool check_status, publish_fn publish) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    facts_ = facts;
    check_status_ = check_status;
    publish_ = std::move(publish);
    rounds_ = round_builder{};
    rounds_.monitored = facts.mask;
    configured_ = true;
}

void reading_bridge::publish_state(const reading_round &round) {
    if (publish_(state_topic(settings_), state_payload(round, check_status_), false)) {
        return;
    }
    if (waiting_) {
        ++dropped_rounds_; // superseded by a newer one
    }
    waiting_ = round;
}

void reading_bridge::on_callback(int32_t error_code, uint32_t kind, const SensorReading *reading,
                                 wall_time now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!configured_) {
        return;
    }
    if (error_code != 0 &&
        !publish_(error_topic(settings_), error_payload(kind, error_code, now), false)) {
        ++dropped_errors_;
    }
    const closed_rounds closed = add_report(rounds_, error_code, kind, reading, now);
    for (const auto &round : {closed.interrupted, closed.completed}) {
        if (round) {
            publish_state(*round);
        }
    }
}

std::string reading_bridge::on_connected() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!configured_) {
        return {};
    }
    if (settings_.config.discovery) {
        for (const quantity_unit &unit : quantity_units) {
            if (quantity_monitored(facts_, unit.id)) {
                publish_(discovery_topic(settings_, unit.id),
                         discovery_payload(settings_, facts_, unit.id), true);
            }
        }
    }
    publish_(info_topic(settings_), info_payload(facts_), true);
    publish_(availability_topic(settings_), "online", true);
    if (waiting_ &&
        publish_(state_topic(settings_), state_payload(*waiting_, check_status_), false)) {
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
