// How the raw bytes of a reading become the values the programs print:
// shared by every program and the trace converter, so that a table made
// from a trace never disagrees with what the program printed.
#pragma once

#include <sensorlib/tarq.h>

#include "sensor_kinds.h"

inline bool reading_carries(const uint8_t *data, int32_t len, int32_t needed) {
    return needed == 0 || (data != nullptr && len >= needed);
}

// Raw values arrive high byte first.
inline int32_t reading_raw16(const uint8_t *bytes) {
    return bytes[0] * 256 + bytes[1];
}

// TH: 0.01 degC from the temperature raw value.
inline int32_t th_temperature(int32_t raw) {
    return raw * 17500 / 65535 - 4500;
}

// TH: 0.01 %RH from the humidity raw value, clamped to 0..100 %.
inline int32_t th_humidity(int32_t raw) {
    int32_t value = raw * 12500 / 65535 - 600;
    if (value > 10000) {
        value = 10000;
    }
    if (value < 0) {
        value = 0;
    }
    return value;
}

// Whether the reading is a kind the programs decode and carries the bytes
// it needs; any other reading is shown as a raw dump, so that nothing is
// read past what the library delivered.
inline bool reading_decodable(const sensor_kind &kind, const SensorReading *reading) {
    return reading_carries(reading->first_data, reading->first_len, kind.first_bytes) &&
           reading_carries(reading->second_data, reading->second_len, kind.second_bytes);
}

inline bool reading_decodable(uint32_t name, const SensorReading *reading) {
    const sensor_kind *kind = find_kind(name);
    return kind != nullptr && reading_decodable(*kind, reading);
}

// The kinds whose readings carry a status byte worth showing.
inline bool reading_has_status(uint32_t name) {
    const sensor_kind *kind = find_kind(name);
    return kind != nullptr && kind->has_status;
}

// The printed integer of a quantity, from a reading that reading_decodable
// accepted for its kind.
inline int32_t quantity_fixed(quantity q, const SensorReading &reading) {
    const quantity_unit &unit = unit_of(q);
    const uint8_t *area =
        unit.area == reading_area::first ? reading.first_data : reading.second_data;
    const int32_t raw = reading_raw16(area + unit.offset);
    switch (unit.convert) {
    case conversion::th_temperature:
        return th_temperature(raw);
    case conversion::th_humidity:
        return th_humidity(raw);
    case conversion::raw:
        break;
    }
    return raw;
}

// The same value in the quantity's physical unit. One division by an exact
// power of ten gives the double nearest the decimal (2247 -> 22.47), which
// prints back as written; dividing by 10 step by step can miss it.
inline double fixed_to_physical(quantity q, int32_t fixed) {
    double scale = 1;
    for (int i = 0; i < unit_of(q).decimals; ++i) {
        scale *= 10;
    }
    return fixed / scale;
}

inline double quantity_physical(quantity q, const SensorReading &reading) {
    return fixed_to_physical(q, quantity_fixed(q, reading));
}

// ppm from mg/m3 for a gas of the given molar mass (g/mol), at 25 degC and
// 1 atm, where a mole of gas takes 24.45 litres.
inline constexpr double molar_volume_litres = 24.45;
inline constexpr double ppm_from_mg_per_m3(double mg_per_m3, double molar_mass) {
    return mg_per_m3 * molar_volume_litres / molar_mass;
}
