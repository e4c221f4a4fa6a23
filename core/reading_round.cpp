#include "reading_round.h"

namespace {

bool holds_values(const reading_round &round) {
    for (const auto &value : round.values) {
        if (value) {
            return true;
        }
    }
    return false;
}

std::optional<reading_round> close_round(round_builder &builder) {
    std::optional<reading_round> closed;
    if (holds_values(builder.current)) {
        closed = builder.current;
    }
    builder.current = reading_round{};
    builder.reported = 0;
    return closed;
}

void record_values(reading_round &round, uint32_t kind, const SensorReading &reading,
                   wall_time now) {
    for (const quantity_unit &unit : quantity_units) {
        if (unit.kind != kind) {
            continue;
        }
        const auto i = static_cast<std::size_t>(unit.id);
        round.values[i] = quantity_fixed(unit.id, reading);
        round.times[i] = now;
        if (reading_has_status(kind)) {
            round.statuses[i] = reading.status;
        }
    }
}

bool complete(const round_builder &builder) {
    return builder.reported != 0 && (builder.monitored & ~builder.silent & ~builder.reported) == 0;
}

} // namespace

closed_rounds add_report(round_builder &builder, int32_t error_code, uint32_t kind,
                         const SensorReading *reading, wall_time now) {
    closed_rounds closed;
    if ((builder.monitored & kind) == 0 || (kind & (kind - 1)) != 0) {
        return closed; // not ours, or not one kind
    }
    if ((builder.reported & kind) != 0) {
        closed.interrupted = close_round(builder);
    }
    builder.reported |= kind;
    builder.silent &= ~kind;
    if (error_code != 0) {
        builder.current.failed |= kind;
    }
    if (error_code == 0 && reading != nullptr && reading_decodable(kind, reading)) {
        record_values(builder.current, kind, *reading, now);
        builder.current.time = now;
    }
    if (complete(builder)) {
        closed.completed = close_round(builder);
    }
    return closed;
}

std::optional<reading_round> mark_silent(round_builder &builder, uint32_t kinds) {
    builder.silent |= kinds & builder.monitored;
    if (complete(builder)) {
        return close_round(builder);
    }
    return std::nullopt;
}
