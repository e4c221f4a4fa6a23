// When a reading is too old to be shown as current: one rule for every
// program, so that tarq-top's screen, tarq-mqtt's availability and
// tarq-web's page and metrics never disagree about the same silence.
#pragma once

#include <chrono>

// A quantity (or a device) is stale once it has missed three intervals (no
// reading for more than three) and has been silent for at least the floor.
// A program whose readers poll it over a network (tarq-mqtt, tarq-web) uses
// network_floor, so that a fast interval does not turn a scheduling hiccup
// into a stale mark; tarq-top, drawn where its reader sits, uses none.
inline constexpr int missed_intervals = 3;
inline constexpr std::chrono::milliseconds network_floor{5000};

struct freshness_rule {
    std::chrono::milliseconds interval{1000};
    std::chrono::milliseconds floor{0};
};

// silence: from the last reading until now; a negative one (a clock set
// back) is fresh.
template <typename Rep, typename Period>
bool is_stale(const freshness_rule &rule, std::chrono::duration<Rep, Period> silence) {
    return silence > missed_intervals * rule.interval && silence >= rule.floor;
}
