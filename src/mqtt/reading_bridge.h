// From the library's callbacks to published messages: rounds of readings
// become states, error reports become errors; while the broker is away only
// the latest state is kept and everything else is counted as dropped.
#pragma once

#include <sensorlib/tarq.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "aqi_averages.h"
#include "bridge_config.h"
#include "bridge_documents.h"
#include "device_session.h"
#include "reading_round.h"

// Queues one message; false when there is no connection to queue it on.
using publish_fn =
    std::function<bool(const std::string &topic, const std::string &payload, bool retain)>;

class reading_bridge {
public:
    // Callbacks before this are left out: there is nowhere to send them yet.
    void configure(const bridge_settings &settings, const device_facts &facts, bool check_status,
                   publish_fn publish, wall_time start = std::chrono::system_clock::now());

    // On the library's thread. A monitored kind that has sent no report for
    // as long as no_data_rule allows, while reports of others still come,
    // has fallen silent: its keys go out as null (as those of every kind
    // without a value in a round do) and rounds stop waiting
    // for it, until it reports again. Returns the lines for standard error
    // when a kind fell silent or reports again.
    std::vector<std::string> on_callback(int32_t error_code, uint32_t kind,
                                         const SensorReading *reading, wall_time now);

    // After every connect, before the link subscribes to
    // connect_subscriptions (bridge_documents.h): the retained info and availability, then the
    // latest state if one waited. With discovery, its configs wait until
    // the broker's retained discovery has been read (on_message), or for
    // held_read_limit. Returns what was dropped while disconnected, as a
    // line for standard error, or nothing.
    std::string on_connected(wall_time now = std::chrono::system_clock::now());

    // A message on one of connect_subscriptions. On Home Assistant's status
    // topic, "online" (it has started again) gets the discovery configs and
    // availability published again.
    void on_message(const std::string &topic, const std::string &payload, bool retained);

    // Called now and then: when no_data_rule finds the readings stale,
    // the device is marked unavailable, and available again once readings
    // resume. Returns the line for standard error when that changed. A
    // broker whose retained discovery has not been read by held_read_limit
    // (it let us subscribe to nothing) gets every config and removal.
    std::string check_for_data(wall_time now);
    static constexpr std::chrono::seconds held_read_limit{3};

    // When check_for_data next may find something, for a watcher that
    // sleeps until then rather than looking every fraction of a second: the
    // moment the latest reading goes stale, or the end of the wait for the
    // broker's discovery. While the device is without data, soon: any
    // reading ends that.
    wall_time next_check(wall_time now);
    static constexpr std::chrono::milliseconds resume_poll{200};

private:
    void send_discovery_again();
    void publish_discovery(const std::vector<discovery_message> &messages);
    void publish_state(const reading_round &round);
    aqi_values add_to_aqi(const reading_round &round);
    void note_silence(uint32_t kind, wall_time now, std::vector<std::string> &notes);
    void publish_last_error(uint32_t kind, int32_t error_code, wall_time now);

    std::mutex mutex_;
    bool configured_ = false;
    bridge_settings settings_{};
    device_facts facts_;
    bool check_status_ = false;
    publish_fn publish_;
    round_builder rounds_;
    std::optional<std::string> waiting_; // the latest state not yet published
    int64_t dropped_rounds_ = 0;
    int64_t dropped_errors_ = 0;
    std::array<int64_t, std::size(sensor_kinds)> error_counts_{};
    wall_time last_reading_{};                // or the configure, before the first
    wall_time last_callback_{};               // of any kind
    std::array<wall_time, 32> last_report_{}; // of each kind's bit, or the configure
    bool without_data_ = false;
    bool reading_held_ = false; // since a connect, until the broker's discovery is read
    held_discovery held_;
    wall_time held_since_{};
    // The Air Quality Index's averages, hours counted from the configure.
    aqi_averages aqi_;
    wall_time started_{};
};
