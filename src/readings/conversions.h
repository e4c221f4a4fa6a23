// How the raw bytes of a reading become the values the program prints:
// shared by the data callback and the trace converter, so that a table made
// from a trace never disagrees with what the program printed.
#pragma once

#include <sensorlib/tarq.h>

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
