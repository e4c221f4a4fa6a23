/*
 * Produces raw sensor values from seeded random walks. A request finds or creates the state of its
 * kind, advances both of that kind's walks with the kind's own generator, then turns the results
 * into 16-bit raw values. State persists between requests, so a value depends on the seed, the
 * kind and how many steps that kind has already taken.
 */
#include "room_model.h"

#include <algorithm>
#include <cmath>

#include <sensorlib/tarq.h>

namespace tarqsim {

uint64_t splitmix64::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double splitmix64::uniform() {
    // The top 53 bits fit a double exactly; scaling by 2^-52 gives [0, 2), and subtracting 1 gives
    // [-1, 1).
    return static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0;
}

void drift::advance(splitmix64 &rng) {
    // A tenth of the way back to the mean each step keeps the walk near
    // typical values while still wandering.
    value += 0.1 * (mean - value) + step * rng.uniform();
    value = std::clamp(value, low, high);
}

namespace {

struct kind_ranges {
    uint32_t kind;
    drift a;
    drift b;
};

// Typical indoor values, in the units each sensor reports.
constexpr kind_ranges ranges[] = {
    {SENSOR_HCHO, {4, 4, 1, 12, 0.8}, {}},                                  // 0.01 ppm
    {SENSOR_PM, {120, 120, 20, 450, 15}, {1.5, 1.5, 1.15, 2.0, 0.05}},      // 0.1 ug/m3; PM10/PM2.5
    {SENSOR_CO2, {750, 750, 400, 2000, 30}, {}},                            // ppm
    {SENSOR_CO, {6, 6, 0, 40, 1.2}, {}},                                    // 0.1 ppm
    {SENSOR_O3, {3, 3, 0, 10, 0.6}, {}},                                    // 0.01 ppm
    {SENSOR_TVOC, {220, 220, 50, 1000, 25}, {}},                            // 0.001 ppm
    {SENSOR_TH, {2250, 2250, 2000, 2600, 8}, {4500, 4500, 3000, 6000, 30}}, // 0.01 degC, 0.01 %
};

uint16_t to_raw(double v) {
    return static_cast<uint16_t>(std::clamp<int64_t>(std::llround(v), 0, 65535));
}

} // namespace

bool room_model::models(uint32_t kind) {
    for (const auto &r : ranges) {
        if (r.kind == kind) {
            return true;
        }
    }
    return false;
}

room_model::kind_state &room_model::state_of(uint32_t kind) {
    auto found = kinds_.find(kind);
    if (found != kinds_.end()) {
        return found->second;
    }
    // Seeding from the kind rather than from a shared generator keeps the order of first requests
    // from changing any sequence.
    splitmix64 mixer(seed_ ^ (0xA5A5A5A5ull * kind));
    kind_state state{splitmix64(mixer.next()), {}, {}};
    for (const auto &r : ranges) {
        if (r.kind == kind) {
            state.a = r.a;
            state.b = r.b;
        }
    }
    // Map elements do not move, so the returned reference survives later insertions.
    return kinds_.emplace(kind, state).first->second;
}

raw_pair room_model::next(uint32_t kind) {
    kind_state &s = state_of(kind);
    s.a.advance(s.rng);
    // A kind without a second quantity has an all-zero b, which stays 0 but still uses up one draw
    // per step.
    s.b.advance(s.rng);
    raw_pair raw;
    if (kind == SENSOR_PM) {
        raw.first = to_raw(s.a.value);
        // For PM the second walk is a ratio, not a concentration: 120 * 1.5 gives 180.
        raw.second = std::max<uint16_t>(to_raw(s.a.value * s.b.value), raw.first + 1);
    } else if (kind == SENSOR_TH) {
        raw.first = encode_temperature(static_cast<int32_t>(std::llround(s.a.value)));
        raw.second = encode_humidity(static_cast<int32_t>(std::llround(s.b.value)));
    } else {
        raw.first = to_raw(s.a.value);
    }
    return raw;
}

namespace {

// Smallest raw value r with r * scale / 65535 - offset == value.
uint16_t encode(int32_t value, int64_t scale, int64_t offset) {
    // Values beyond the encodable range are pinned to its ends: a temperature below -4500 becomes
    // raw 0.
    int64_t target = std::clamp<int64_t>(value + offset, 0, scale);
    // Rounds up because decoding truncates: 2250 gives target 6750 and raw 25278, which decodes to
    // 2250, while 25277 would give 2249.
    int64_t raw = (target * 65535 + scale - 1) / scale;
    return static_cast<uint16_t>(std::min<int64_t>(raw, 65535));
}

} // namespace

uint16_t encode_temperature(int32_t centi_degrees) {
    return encode(centi_degrees, 17500, 4500);
}

uint16_t encode_humidity(int32_t centi_percent) {
    return encode(centi_percent, 12500, 600);
}

} // namespace tarqsim
