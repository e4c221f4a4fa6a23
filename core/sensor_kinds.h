// The sensor kinds and the quantities they report, each in one row: every
// other list of kinds or quantities (the setup keys, the reports, the
// decoding, the tables and payloads of the programs) is derived from these.
#pragma once

#include <sensorlib/tarq.h>

#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "setup_record.h"

// The quantities, in the order every program lists them.
enum class quantity { hcho, pm2_5, pm10, co2, co, o3, tvoc, temperature, humidity };

// Which identity fields a kind has: TH's serial is four raw bytes.
enum class identity_lines { text, text_and_status, raw_serial };

// How a quantity's printed integer comes from its 16-bit raw value.
enum class conversion { raw, th_temperature, th_humidity };

// Where a quantity's raw value lies in a reading.
enum class reading_area { first, second };

struct quantity_unit {
    quantity id;
    uint32_t kind;     // the sensor that reports it
    const char *name;  // as a heading
    const char *title; // as a table's column, before its unit
    const char *key;   // in JSON documents and topics
    int decimals;      // of the printed integer: it counts 10^-decimals units
    const char *unit;  // in UTF-8
    const char *ascii; // for a terminal without UTF-8
    const char *line;  // in tarq-demo's reading lines
    reading_area area;
    int offset; // of the raw value's high byte in its area
    conversion convert;
};

inline constexpr quantity_unit quantity_units[] = {
    {quantity::hcho, SENSOR_HCHO, "HCHO", "HCHO", "hcho", 2, "ppm", "ppm", "ppm",
     reading_area::first, 0, conversion::raw},
    {quantity::pm2_5, SENSOR_PM, "PM2.5", "PM2.5", "pm2_5", 1, "\u00b5g/m\u00b3", "ug/m3", "ug/m^3",
     reading_area::first, 0, conversion::raw},
    {quantity::pm10, SENSOR_PM, "PM10", "PM10", "pm10", 1, "\u00b5g/m\u00b3", "ug/m3", "ug/m^3",
     reading_area::second, 0, conversion::raw},
    {quantity::co2, SENSOR_CO2, "CO2", "CO2", "co2", 0, "ppm", "ppm", "ppm", reading_area::first, 0,
     conversion::raw},
    {quantity::co, SENSOR_CO, "CO", "CO", "co", 1, "ppm", "ppm", "ppm", reading_area::first, 0,
     conversion::raw},
    {quantity::o3, SENSOR_O3, "O3", "O3", "o3", 2, "ppm", "ppm", "ppm", reading_area::first, 0,
     conversion::raw},
    {quantity::tvoc, SENSOR_TVOC, "TVOC", "TVOC", "tvoc", 3, "ppm", "ppm", "ppm",
     reading_area::first, 0, conversion::raw},
    {quantity::temperature, SENSOR_TH, "Temp", "Temperature", "temperature", 2, "\u00b0C", "C", "C",
     reading_area::first, 0, conversion::th_temperature},
    {quantity::humidity, SENSOR_TH, "RH", "RH", "humidity", 2, "%", "%", "%", reading_area::first,
     2, conversion::th_humidity},
};
inline constexpr int quantity_count = static_cast<int>(std::size(quantity_units));

// Whether a table of one row per quantity holds each at its enumerator's
// place, where the lookups find it.
template <typename Row, std::size_t N> constexpr bool one_row_per_quantity(const Row (&rows)[N]) {
    if (N != static_cast<std::size_t>(quantity_count)) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(rows[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(one_row_per_quantity(quantity_units));

struct sensor_kind {
    uint32_t kind;              // its bit
    const char *name;           // as every report names it
    const char *ini_key;        // its enable under [sensor] in setup.ini
    bool ini_setting::*enabled; // that enable in the record
    identity_lines lines;
    bool has_status;      // its readings carry a status byte worth showing
    int32_t first_bytes;  // bytes a reading needs in its first area
    int32_t second_bytes; // and in its second (0: none read)
    quantity first;       // its quantities, consecutive in quantity_units
    int quantities;
};

// In kind-bit order, the order every report walks the kinds.
inline constexpr sensor_kind sensor_kinds[] = {
    {SENSOR_HCHO, "HCHO", "HCHO", &ini_setting::hcho, identity_lines::text, false, 2, 0,
     quantity::hcho, 1},
    {SENSOR_PM, "PM", "PM", &ini_setting::pm, identity_lines::text, false, 2, 2, quantity::pm2_5,
     2},
    {SENSOR_CO2, "CO2", "CO2", &ini_setting::co2, identity_lines::text_and_status, true, 2, 0,
     quantity::co2, 1},
    {SENSOR_CO, "CO", "CO", &ini_setting::co, identity_lines::text_and_status, true, 2, 0,
     quantity::co, 1},
    {SENSOR_O3, "O3", "O3", &ini_setting::o3, identity_lines::text_and_status, true, 2, 0,
     quantity::o3, 1},
    {SENSOR_TVOC, "TVOC", "TVOC", &ini_setting::tvoc, identity_lines::text_and_status, true, 2, 0,
     quantity::tvoc, 1},
    {SENSOR_TH, "TH", "TH", &ini_setting::th, identity_lines::raw_serial, false, 4, 0,
     quantity::temperature, 2},
};

// The kinds agree with the quantities: a kind's quantities are the rows
// that name it. Each kind's row is its bit's place, so that a reading's kind
// finds its row without a search.
static_assert([] {
    int listed = 0;
    uint32_t bit = 1;
    for (const sensor_kind &k : sensor_kinds) {
        if (k.kind != bit) {
            return false; // one bit each, in bit order from the lowest
        }
        bit <<= 1;
        for (int q = 0; q < k.quantities; ++q) {
            if (quantity_units[static_cast<int>(k.first) + q].kind != k.kind) {
                return false;
            }
        }
        listed += k.quantities;
    }
    return listed == quantity_count;
}());

inline const quantity_unit &unit_of(quantity q) {
    return quantity_units[static_cast<int>(q)];
}

// The kind with that bit, or null for any other value.
const sensor_kind *find_kind(uint32_t kind);

// The quantity with that key (co2, pm2_5, ...), or null for any other text.
const quantity_unit *find_quantity(std::string_view key);

// Every quantity's key, as a message lists them: "hcho, pm2_5, ... or humidity".
std::string quantity_keys_text();

// A kind's quantities, in order.
std::span<const quantity_unit> quantities_of(const sensor_kind &kind);

// The name of a kind as tarq-demo prints it, or 0xHH for any other value.
std::string kind_label(uint32_t kind);
