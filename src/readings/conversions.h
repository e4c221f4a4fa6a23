// How the raw bytes of a reading become the values the program prints:
// shared by the data callback and the trace converter, so that a table made
// from a trace never disagrees with what the program printed.
#pragma once

#include <sensorlib/tarq.h>

#include <iterator>

// Bytes a known kind reads from its areas; a reading that carries less is
// dumped raw instead, so nothing is read past what the library delivered.
inline constexpr int32_t reading_value_bytes = 2;
inline constexpr int32_t reading_th_bytes = 4;

inline bool reading_carries(const uint8_t *data, int32_t len, int32_t needed) {
    return data != nullptr && len >= needed;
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

// Whether the reading is a kind the program decodes and carries the bytes
// it needs; any other reading is printed as a raw dump.
inline bool reading_decodable(uint32_t name, const SensorReading *reading) {
    switch (name) {
    case SENSOR_HCHO:
    case SENSOR_CO2:
    case SENSOR_CO:
    case SENSOR_O3:
    case SENSOR_TVOC:
        return reading_carries(reading->first_data, reading->first_len, reading_value_bytes);
    case SENSOR_PM:
        return reading_carries(reading->first_data, reading->first_len, reading_value_bytes) &&
               reading_carries(reading->second_data, reading->second_len, reading_value_bytes);
    case SENSOR_TH:
        return reading_carries(reading->first_data, reading->first_len, reading_th_bytes);
    default:
        return false;
    }
}

// The kinds whose readings carry a status byte worth showing.
inline bool reading_has_status(uint32_t name) {
    return name == SENSOR_CO2 || name == SENSOR_CO || name == SENSOR_O3 || name == SENSOR_TVOC;
}

// The nine quantities the program shows, each in its physical unit: the
// printed integer counts units of 10^-decimals of it (HCHO 4 is 0.04 ppm,
// TEMP 2247 is 22.47 degC).
enum class quantity { hcho, pm2_5, pm10, co2, co, o3, tvoc, temperature, humidity };

struct quantity_unit {
    quantity id;
    uint32_t kind;     // the sensor that reports it
    const char *name;  // as a heading
    int decimals;      // of the printed integer
    const char *unit;  // in UTF-8
    const char *ascii; // for a terminal without UTF-8
};

inline constexpr quantity_unit quantity_units[] = {
    {quantity::hcho, SENSOR_HCHO, "HCHO", 2, "ppm", "ppm"},
    {quantity::pm2_5, SENSOR_PM, "PM2.5", 1, "\u00b5g/m\u00b3", "ug/m3"},
    {quantity::pm10, SENSOR_PM, "PM10", 1, "\u00b5g/m\u00b3", "ug/m3"},
    {quantity::co2, SENSOR_CO2, "CO2", 0, "ppm", "ppm"},
    {quantity::co, SENSOR_CO, "CO", 1, "ppm", "ppm"},
    {quantity::o3, SENSOR_O3, "O3", 2, "ppm", "ppm"},
    {quantity::tvoc, SENSOR_TVOC, "TVOC", 3, "ppm", "ppm"},
    {quantity::temperature, SENSOR_TH, "Temp", 2, "\u00b0C", "C"},
    {quantity::humidity, SENSOR_TH, "RH", 2, "%", "%"},
};
inline constexpr int quantity_count = 9;
static_assert(std::size(quantity_units) == quantity_count);
static_assert([] {
    for (int i = 0; i < quantity_count; ++i) {
        if (static_cast<int>(quantity_units[i].id) != i) {
            return false; // unit_of indexes by the enumerator
        }
    }
    return true;
}());

inline const quantity_unit &unit_of(quantity q) {
    return quantity_units[static_cast<int>(q)];
}

// The printed integer of a quantity, from a reading that reading_decodable
// accepted for its kind.
inline int32_t quantity_fixed(quantity q, const SensorReading &reading) {
    switch (q) {
    case quantity::pm10:
        return reading_raw16(reading.second_data);
    case quantity::temperature:
        return th_temperature(reading_raw16(reading.first_data));
    case quantity::humidity:
        return th_humidity(reading_raw16(reading.first_data + 2));
    default:
        return reading_raw16(reading.first_data);
    }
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
