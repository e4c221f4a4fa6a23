#include "readings/data_callback.h"

#include <cstdio>

#include "config/ini_config.h"
#include "console.h"
#include "conversions.h"

namespace {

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
    std::printf("HCHO  [ unit: 0.01    ppm ] : %-5d\n", quantity_fixed(quantity::hcho, *reading));
}

void print_pm(const SensorReading *reading) {
    std::printf("PM2.5 [ unit: 0.1  ug/m^3 ] : %-5d\n"
                "PM10  [ unit: 0.1  ug/m^3 ] : %-5d\n",
                quantity_fixed(quantity::pm2_5, *reading),
                quantity_fixed(quantity::pm10, *reading));
}

// The status part is optional; the label stays a literal so each line is
// still one printf call.
#define PRINT_WITH_STATUS(label, q, reading)                                                       \
    (ini_item.check_status                                                                         \
         ? std::printf(label " (status: %d)\n", quantity_fixed(q, *(reading)), (reading)->status)  \
         : std::printf(label "\n", quantity_fixed(q, *(reading))))

void print_co2(const SensorReading *reading) {
    PRINT_WITH_STATUS("CO2   [ unit: 1       ppm ] : %-5d", quantity::co2, reading);
}

void print_co(const SensorReading *reading) {
    PRINT_WITH_STATUS("CO    [ unit: 0.1     ppm ] : %-5d", quantity::co, reading);
}

void print_o3(const SensorReading *reading) {
    PRINT_WITH_STATUS("O3    [ unit: 0.01    ppm ] : %-5d", quantity::o3, reading);
}

void print_tvoc(const SensorReading *reading) {
    PRINT_WITH_STATUS("TVOC  [ unit: 0.001   ppm ] : %-5d", quantity::tvoc, reading);
}

#undef PRINT_WITH_STATUS

void print_th(const SensorReading *reading) {
    std::printf("TEMP  [ unit: 0.01      C ] : %-5d\n"
                "RH    [ unit: 0.01      %% ] : %-5d\n",
                quantity_fixed(quantity::temperature, *reading),
                quantity_fixed(quantity::humidity, *reading));
}

void print_reading(uint32_t name, const SensorReading *reading) {
    const SensorReading empty{};
    if (reading == nullptr) {
        reading = &empty; // nothing delivered: the dump shows just that
    }
    if (!reading_decodable(name, reading)) {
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
    default: // a kind the table decodes that has no line here yet: its bytes
        print_dump(name, reading);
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
