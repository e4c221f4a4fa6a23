#include "readings/data_callback.h"

#include <cstdio>

#include "config/ini_config.h"
#include "platform/console.h"

namespace {

// Bytes a known kind reads from its areas; a reading that carries less is
// dumped raw instead, so nothing is read past what the library delivered.
constexpr int32_t value_bytes = 2;
constexpr int32_t th_bytes = 4;

bool carries(const uint8_t *data, int32_t len, int32_t needed) {
    return data != nullptr && len >= needed;
}

// Raw values arrive high byte first.
int32_t raw16(const uint8_t *bytes) {
    return bytes[0] * 256 + bytes[1];
}

int32_t temperature(int32_t raw) {
    return raw * 17500 / 65535 - 4500;
}

int32_t humidity(int32_t raw) {
    int32_t value = raw * 12500 / 65535 - 600;
    if (value > 10000) {
        value = 10000;
    }
    if (value < 0) {
        value = 0;
    }
    return value;
}

void print_error(int32_t error_code, uint32_t name) {
    std::printf("error_code: %d, name: %X\n", error_code, name);
}

// " [%02X]" for each byte, then a line feed. Written straight into the
// stream, whose lock the caller holds, a chunk at a time: a printf per byte
// would cost several times the rest of the dump.
void print_bytes(const uint8_t *data, int32_t len) {
    static constexpr char hex[] = "0123456789ABCDEF";
    constexpr std::size_t per_byte = 5;
    char chunk[64 * per_byte + 1]; // room for the line feed
    std::size_t used = 0;
    for (int32_t i = 0; data != nullptr && i < len; ++i) {
        if (used + per_byte >= sizeof chunk) {
            write_output_unlocked(chunk, used);
            used = 0;
        }
        chunk[used++] = ' ';
        chunk[used++] = '[';
        chunk[used++] = hex[data[i] >> 4];
        chunk[used++] = hex[data[i] & 0x0F];
        chunk[used++] = ']';
    }
    chunk[used++] = '\n';
    write_output_unlocked(chunk, used);
}

// Any kind we do not decode, and any reading too short for its kind. The
// only reading printed by several calls: the stream's lock keeps its lines
// together even when the exit line is printed from the Ctrl+C thread
// meanwhile, and the unlocked byte writes rely on it.
void print_dump(uint32_t name, const SensorReading *reading) {
    lock_output();
    std::printf("name: %d, buf:", static_cast<int32_t>(name));
    print_bytes(reading->first_data, reading->first_len);
    print_bytes(reading->second_data, reading->second_len);
    unlock_output();
}

void print_hcho(const SensorReading *reading) {
    std::printf("HCHO  [ unit: 0.01    ppm ] : %-5d\n", raw16(reading->first_data));
}

void print_pm(const SensorReading *reading) {
    std::printf("PM2.5 [ unit: 0.1  ug/m^3 ] : %-5d\n"
                "PM10  [ unit: 0.1  ug/m^3 ] : %-5d\n",
                raw16(reading->first_data), raw16(reading->second_data));
}

// The status part is optional; the label stays a literal so each line is
// still one printf call.
#define PRINT_WITH_STATUS(label, reading)                                                          \
    (ini_item.check_status                                                                         \
         ? std::printf(label " (status: %d)\n", raw16((reading)->first_data), (reading)->status)   \
         : std::printf(label "\n", raw16((reading)->first_data)))

void print_co2(const SensorReading *reading) {
    PRINT_WITH_STATUS("CO2   [ unit: 1       ppm ] : %-5d", reading);
}

void print_co(const SensorReading *reading) {
    PRINT_WITH_STATUS("CO    [ unit: 0.1     ppm ] : %-5d", reading);
}

void print_o3(const SensorReading *reading) {
    PRINT_WITH_STATUS("O3    [ unit: 0.01    ppm ] : %-5d", reading);
}

void print_tvoc(const SensorReading *reading) {
    PRINT_WITH_STATUS("TVOC  [ unit: 0.001   ppm ] : %-5d", reading);
}

#undef PRINT_WITH_STATUS

void print_th(const SensorReading *reading) {
    std::printf("TEMP  [ unit: 0.01      C ] : %-5d\n"
                "RH    [ unit: 0.01      %% ] : %-5d\n",
                temperature(raw16(reading->first_data)), humidity(raw16(reading->first_data + 2)));
}

// Whether the reading is a kind we decode and carries the bytes it needs.
bool decodable(uint32_t name, const SensorReading *reading) {
    switch (name) {
    case SENSOR_HCHO:
    case SENSOR_CO2:
    case SENSOR_CO:
    case SENSOR_O3:
    case SENSOR_TVOC:
        return carries(reading->first_data, reading->first_len, value_bytes);
    case SENSOR_PM:
        return carries(reading->first_data, reading->first_len, value_bytes) &&
               carries(reading->second_data, reading->second_len, value_bytes);
    case SENSOR_TH:
        return carries(reading->first_data, reading->first_len, th_bytes);
    default:
        return false;
    }
}

void print_reading(uint32_t name, const SensorReading *reading) {
    const SensorReading empty{};
    if (reading == nullptr) {
        reading = &empty; // nothing delivered: the dump shows just that
    }
    if (!decodable(name, reading)) {
        print_dump(name, reading);
        return;
    }
    switch (name) {
    case SENSOR_HCHO:
        print_hcho(reading);
        break;
    case SENSOR_PM:
        print_pm(reading);
        break;
    case SENSOR_CO2:
        print_co2(reading);
        break;
    case SENSOR_CO:
        print_co(reading);
        break;
    case SENSOR_O3:
        print_o3(reading);
        break;
    case SENSOR_TVOC:
        print_tvoc(reading);
        break;
    case SENSOR_TH:
        print_th(reading);
        break;
    }
}

} // namespace

// Every other reading is a single printf, which holds the stream's lock for
// the whole of its lines.
extern "C" void data_cb_func(int32_t error_code, uint32_t name, SensorReading *reading) {
    if (error_code != 0) {
        print_error(error_code, name);
    } else {
        print_reading(name, reading);
    }
}
