// Readings gathered into rounds: one state message per round, holding the
// latest value of every monitored quantity.
#pragma once

#include <sensorlib/tarq.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "conversions.h"
#include "time_text.h"

struct reading_round {
    std::array<std::optional<int32_t>, quantity_count> values{};   // printed integers
    std::array<std::optional<uint8_t>, quantity_count> statuses{}; // kinds with a status byte
    wall_time time{};                                              // of its latest report
    uint32_t failed = 0;                           // kinds that sent an error report in the round
    std::array<wall_time, quantity_count> times{}; // of each value's reading
};

struct round_builder {
    uint32_t monitored = 0; // kinds whose reports make up a round
    uint32_t silent = 0;    // of those, the ones a round no longer waits for
    uint32_t reported = 0;  // those reported in the current round
    reading_round current;
};

// What one report closed: the round it interrupted (its kind had reported
// in it already) and the round it completed (every monitored kind has
// reported). A round that holds no value (errors only) is never closed.
struct closed_rounds {
    std::optional<reading_round> interrupted;
    std::optional<reading_round> completed;
};

// One callback of the library. An error report or a reading too short to
// decode counts as its kind's report, without a value; kinds not monitored
// are left out. A silent kind that reports is waited for again.
closed_rounds add_report(round_builder &builder, int32_t error_code, uint32_t kind,
                         const SensorReading *reading, wall_time now);

// Kinds that fell silent: rounds stop waiting for them until they report
// again, so that the others' rounds close when the last of them reported,
// not when one of them reports again. Returns the current round when that
// completes it.
std::optional<reading_round> mark_silent(round_builder &builder, uint32_t kinds);
