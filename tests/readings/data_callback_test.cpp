// Byte inputs against the exact text the data callback prints for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture_stdout.h"
#include "config/ini_config.h"
#include "conversions.h"
#include "readings/data_callback.h"
#include "unknown_kind.h"

namespace {

// One of a reading's two data areas as a case describes it. The length is kept apart from the
// bytes so that a case can make them disagree, and null passes a null pointer while the length is
// still handed over as given.
struct area {
    std::vector<uint8_t> bytes = {};
    int32_t len = 0;
    bool null = false;
};

// An area whose length tells the truth about its bytes.
area bytes(std::vector<uint8_t> b) {
    // Taken before the move, because the vector may be empty once its contents have been moved
    // out.
    const auto n = static_cast<int32_t>(b.size());
    return {std::move(b), n, false};
}

// An area whose length says something else than its bytes.
area claimed(std::vector<uint8_t> b, int32_t len) {
    return {std::move(b), len, false};
}

// A null pointer that still claims len bytes, so a callback that checked the length alone would
// read through it.
area null_area(int32_t len) {
    return {{}, len, true};
}

// One call of the callback and the text it has to print. The defaults describe a successful report
// with two empty areas and the status part off, so a case names only what differs. Designated
// initializers have to follow the order of these fields.
struct reading_case {
    const char *id;
    uint32_t name;
    int32_t error_code = 0;
    area first = {};
    area second = {};
    uint8_t status = 0;
    bool check_status = false;
    // Passes a null pointer in place of the whole reading; the areas and status of the case then
    // never reach the callback.
    bool null_reading = false;
    std::string expected;
};

// Builds the reading, calls the callback once and returns what it printed. The pointers in the
// reading lead into the vectors of c, so they hold only as long as the case does.
std::string run_callback(const reading_case &c) {
    // The setting is global and outlives a test, so it is set for each case, also when it is
    // false.
    ini_item.check_status = c.check_status;
    SensorReading reading{};
    // The null flag wins over the bytes, and the length below is passed on unchanged in either
    // case.
    reading.first_data = c.first.null ? nullptr : c.first.bytes.data();
    reading.first_len = c.first.len;
    reading.second_data = c.second.null ? nullptr : c.second.bytes.data();
    reading.second_len = c.second.len;
    reading.status = c.status;
    SensorReading *passed = c.null_reading ? nullptr : &reading;
    return test_support::capture_stdout([&] { data_cb_func(c.error_code, c.name, passed); });
}

// TH's first area: raw temperature, then raw humidity, high bytes first.
area th(uint16_t t, uint16_t h) {
    // For example, 0x6666 and 0x8000 become 66 66 80 00.
    return bytes({static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t & 0xFF),
                  static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h & 0xFF)});
}

// The headings are written out in full rather than computed, so the cases compare against fixed
// text. Step and unit together fill 11 columns: "0.01", four spaces and "ppm". They stand before
// the table because its initializer uses them, and objects in one source file are initialized in
// the order of their definitions.
const std::string hcho = "HCHO  [ unit: 0.01    ppm ] : ";
const std::string pm25 = "PM2.5 [ unit: 0.1  ug/m^3 ] : ";
const std::string pm10 = "PM10  [ unit: 0.1  ug/m^3 ] : ";
const std::string co2 = "CO2   [ unit: 1       ppm ] : ";
const std::string co = "CO    [ unit: 0.1     ppm ] : ";
const std::string o3 = "O3    [ unit: 0.01    ppm ] : ";
const std::string tvoc = "TVOC  [ unit: 0.001   ppm ] : ";
const std::string temp = "TEMP  [ unit: 0.01      C ] : ";
const std::string rh = "RH    [ unit: 0.01      % ] : ";

// The expected TH values fit -4500 + 17500 * raw / 65535 for temperature and -600 + 12500 * raw /
// 65535 for humidity, with the quotient cut to a whole number and humidity held to 0..10000. Raw
// 0x6666 is 26214, which gives 7000 - 4500 = 2500. Raw humidity 3145 gives 599 - 600 = -1, printed
// as 0, while 55579 gives 10601 - 600 = 10001, printed as 10000. Names are hexadecimal in error
// lines but signed decimal in dumps, so TH appears as 40 in one and as 64 in the other.
const std::vector<reading_case> cases = {
    // Each kind, high byte first, left-aligned in five columns.
    {.id = "hcho", .name = SENSOR_HCHO, .first = bytes({0x00, 0x2A}), .expected = hcho + "42   \n"},
    {.id = "hcho_wider_than_five",
     .name = SENSOR_HCHO,
     .first = bytes({0xFF, 0xFF}),
     .expected = hcho + "65535\n"},
    {.id = "hcho_reads_only_its_two_bytes",
     .name = SENSOR_HCHO,
     .first = bytes({0x01, 0x00, 0x7F, 0x7F}),
     .second = bytes({0x09}),
     .expected = hcho + "256  \n"},
    {.id = "pm_both_areas",
     .name = SENSOR_PM,
     .first = bytes({0x01, 0x2C}),
     .second = bytes({0x03, 0xE8}),
     .expected = pm25 + "300  \n" + pm10 + "1000 \n"},
    {.id = "co2_status_off",
     .name = SENSOR_CO2,
     .first = bytes({0x04, 0x00}),
     .status = 3,
     .expected = co2 + "1024 \n"},
    {.id = "co2_status_on",
     .name = SENSOR_CO2,
     .first = bytes({0x04, 0x00}),
     .status = 3,
     .check_status = true,
     .expected = co2 + "1024  (status: 3)\n"},
    {.id = "co2_status_is_unsigned",
     .name = SENSOR_CO2,
     .first = bytes({0x00, 0x05}),
     .status = 0xFF,
     .check_status = true,
     .expected = co2 + "5     (status: 255)\n"},
    {.id = "co_status_on",
     .name = SENSOR_CO,
     .first = bytes({0x00, 0x0C}),
     .status = 1,
     .check_status = true,
     .expected = co + "12    (status: 1)\n"},
    {.id = "co_status_off",
     .name = SENSOR_CO,
     .first = bytes({0x00, 0x0C}),
     .status = 1,
     .expected = co + "12   \n"},
    {.id = "o3_status_on",
     .name = SENSOR_O3,
     .first = bytes({0x12, 0x34}),
     .status = 0,
     .check_status = true,
     .expected = o3 + "4660  (status: 0)\n"},
    {.id = "tvoc_status_on",
     .name = SENSOR_TVOC,
     .first = bytes({0x00, 0x00}),
     .status = 2,
     .check_status = true,
     .expected = tvoc + "0     (status: 2)\n"},
    {.id = "tvoc_status_off",
     .name = SENSOR_TVOC,
     .first = bytes({0x00, 0x00}),
     .status = 2,
     .expected = tvoc + "0    \n"},

    // The status part belongs to four kinds only.
    {.id = "hcho_never_shows_status",
     .name = SENSOR_HCHO,
     .first = bytes({0x00, 0x2A}),
     .status = 3,
     .check_status = true,
     .expected = hcho + "42   \n"},
    {.id = "pm_never_shows_status",
     .name = SENSOR_PM,
     .first = bytes({0x00, 0x01}),
     .second = bytes({0x00, 0x02}),
     .status = 3,
     .check_status = true,
     .expected = pm25 + "1    \n" + pm10 + "2    \n"},
    {.id = "th_never_shows_status",
     .name = SENSOR_TH,
     .first = th(0x6666, 0x8000),
     .status = 3,
     .check_status = true,
     .expected = temp + "2500 \n" + rh + "5650 \n"},

    // Temperature and humidity conversions and their bounds.
    {.id = "th_lowest",
     .name = SENSOR_TH,
     .first = th(0, 0),
     .expected = temp + "-4500\n" + rh + "0    \n"},
    {.id = "th_highest",
     .name = SENSOR_TH,
     .first = th(0xFFFF, 0xFFFF),
     .expected = temp + "13000\n" + rh + "10000\n"},
    {.id = "temp_just_below_zero",
     .name = SENSOR_TH,
     .first = th(16849, 32768),
     .expected = temp + "-1   \n" + rh + "5650 \n"},
    {.id = "temp_zero",
     .name = SENSOR_TH,
     .first = th(16852, 32768),
     .expected = temp + "0    \n" + rh + "5650 \n"},
    {.id = "rh_formula_minus_one_clamps",
     .name = SENSOR_TH,
     .first = th(0x6666, 3145),
     .expected = temp + "2500 \n" + rh + "0    \n"},
    {.id = "rh_formula_zero",
     .name = SENSOR_TH,
     .first = th(0x6666, 3146),
     .expected = temp + "2500 \n" + rh + "0    \n"},
    {.id = "rh_formula_one",
     .name = SENSOR_TH,
     .first = th(0x6666, 3152),
     .expected = temp + "2500 \n" + rh + "1    \n"},
    {.id = "rh_formula_ten_thousand",
     .name = SENSOR_TH,
     .first = th(0x6666, 55578),
     .expected = temp + "2500 \n" + rh + "10000\n"},
    {.id = "rh_formula_above_clamps",
     .name = SENSOR_TH,
     .first = th(0x6666, 55579),
     .expected = temp + "2500 \n" + rh + "10000\n"},
    {.id = "rh_formula_just_below_top",
     .name = SENSOR_TH,
     .first = th(0x6666, 55572),
     .expected = temp + "2500 \n" + rh + "9999 \n"},
    // Where dividing by 65536 instead of 65535 would print one less.
    {.id = "divisor_is_65535",
     .name = SENSOR_TH,
     .first = th(26012, 20012),
     .expected = temp + "2446 \n" + rh + "3217 \n"},

    // Error reports print one line and leave the reading alone.
    {.id = "error_th",
     .name = SENSOR_TH,
     .error_code = -5,
     .first = bytes({0x00, 0x2A}),
     .null_reading = true,
     .expected = "error_code: -5, name: 40\n"},
    {.id = "error_hex_upper_case",
     .name = 0xAB,
     .error_code = 7,
     .null_reading = true,
     .expected = "error_code: 7, name: AB\n"},
    {.id = "error_all_ones",
     .name = 0xFFFFFFFFu,
     .error_code = 1,
     .first = bytes({0x00, 0x2A}),
     .expected = "error_code: 1, name: FFFFFFFF\n"},

    // The raw dump for kinds the program does not decode.
    {.id = "dump_two_kinds_empty", .name = 0x03, .expected = "name: 3, buf:\n\n"},
    {.id = "dump_zero",
     .name = 0,
     .first = bytes({0x0A}),
     .second = bytes({0xB0, 0x0C}),
     .expected = "name: 0, buf: [0A]\n [B0] [0C]\n"},
    {.id = "dump_unknown_kind_is_decimal",
     .name = unknown_kind,
     .first = bytes({0x01, 0xAB}),
     .second = bytes({0xFF}),
     .expected = "name: " TARQ_UNKNOWN_KIND_DECIMAL ", buf: [01] [AB]\n [FF]\n"},
    {.id = "dump_all_ones_is_signed",
     .name = 0xFFFFFFFFu,
     .first = bytes({0x00}),
     .expected = "name: -1, buf: [00]\n\n"},
    {.id = "dump_negative_length",
     .name = 0x03,
     .first = claimed({0x01, 0x02}, -2),
     .second = bytes({0x03}),
     .expected = "name: 3, buf:\n [03]\n"},
    {.id = "dump_null_areas_print_no_bytes",
     .name = 0x41,
     .first = null_area(4),
     .second = null_area(2),
     .expected = "name: 65, buf:\n\n"},
    {.id = "dump_shows_exactly_the_length",
     .name = 0x100,
     .first = claimed({0x01, 0x02, 0x03}, 2),
     .second = claimed({0x04, 0x05}, 1),
     .expected = "name: 256, buf: [01] [02]\n [04]\n"},

    // Known kinds that did not get the bytes they need show what they got.
    {.id = "hcho_one_byte",
     .name = SENSOR_HCHO,
     .first = bytes({0x2A}),
     .expected = "name: 1, buf: [2A]\n\n"},
    {.id = "hcho_null_first",
     .name = SENSOR_HCHO,
     .first = null_area(2),
     .second = bytes({0x01, 0x02}),
     .expected = "name: 1, buf:\n [01] [02]\n"},
    {.id = "pm_without_second",
     .name = SENSOR_PM,
     .first = bytes({0x01, 0x2C}),
     .second = null_area(2),
     .expected = "name: 2, buf: [01] [2C]\n\n"},
    {.id = "pm_short_second",
     .name = SENSOR_PM,
     .first = bytes({0x01, 0x2C}),
     .second = bytes({0x03}),
     .expected = "name: 2, buf: [01] [2C]\n [03]\n"},
    {.id = "pm_short_first",
     .name = SENSOR_PM,
     .first = bytes({0x01}),
     .second = bytes({0x03, 0xE8}),
     .expected = "name: 2, buf: [01]\n [03] [E8]\n"},
    {.id = "co2_empty",
     .name = SENSOR_CO2,
     .status = 3,
     .check_status = true,
     .expected = "name: 4, buf:\n\n"},
    {.id = "tvoc_negative_length",
     .name = SENSOR_TVOC,
     .first = claimed({0x00, 0x01}, -1),
     .expected = "name: 32, buf:\n\n"},
    {.id = "th_three_bytes",
     .name = SENSOR_TH,
     .first = bytes({0x66, 0x66, 0x80}),
     .expected = "name: 64, buf: [66] [66] [80]\n\n"},
    {.id = "no_reading_at_all",
     .name = SENSOR_O3,
     .null_reading = true,
     .expected = "name: 16, buf:\n\n"},
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const reading_case &c, std::ostream *out) {
    *out << c.id;
}

// Turns each entry of the table into a test of its own, so one failing case does not hide the
// others.
class DataCallback : public testing::TestWithParam<reading_case> {};

// Compares the complete output, so a missing newline or one padding space too many fails as well.
TEST_P(DataCallback, PrintsExactly) {
    EXPECT_EQ(run_callback(GetParam()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Readings, DataCallback, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<reading_case> &param_info) {
                             // The id becomes part of the test's name, so it has to be unique in
                             // the table and made of letters, digits and underscores only.
                             return std::string(param_info.param.id);
                         });

// The exit line comes from another thread while readings are printed; it
// may fall between two readings but never inside one.
TEST(DataCallbackLock, OtherOutputNeverTearsAReading) {
    ini_item.check_status = false;
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    // The dump expected for one reading: 13 characters here, then 16 bytes of five characters and
    // a newline for each area, 175 in all.
    std::string block = "name: 3, buf:";
    for (uint8_t i = 0; i < 16; ++i) {
        first.push_back(i);
        // The second area holds F0 to FF and the first 00 to 0F, so no byte value occurs twice in
        // a block.
        second.push_back(static_cast<uint8_t>(0xF0 + i));
    }
    // Room for the five characters of " [0F]" and the terminating null.
    char hex[8];
    for (uint8_t b : first) {
        std::snprintf(hex, sizeof hex, " [%02X]", b);
        block += hex;
    }
    block += "\n";
    for (uint8_t b : second) {
        std::snprintf(hex, sizeof hex, " [%02X]", b);
        block += hex;
    }
    block += "\n";

    // Points into both vectors, which must not grow or go away until the capture below has ended.
    SensorReading reading{};
    reading.first_data = first.data();
    reading.first_len = static_cast<int32_t>(first.size());
    reading.second_data = second.data();
    reading.second_len = static_cast<int32_t>(second.size());

    constexpr int rounds = 2000;
    // Both threads do all their printing inside the captured body, so the text holds everything
    // either of them wrote.
    const std::string text = test_support::capture_stdout([&] {
        // Holds the second thread back until this one is about to enter its own loop, so that the
        // two loops overlap instead of running one after the other.
        std::atomic<bool> go{false};
        std::thread intruder([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < rounds; ++i) {
                // A single stdio call holds the stream's lock only for its own length. This line
                // could therefore land between two separate calls that print one reading, which is
                // what the test looks for.
                std::fputs("EXIT\n", stdout);
            }
        });
        go = true;
        for (int i = 0; i < rounds; ++i) {
            data_cb_func(0, 0x03, &reading);
        }
        // Joined inside the body, before standard output is restored; otherwise late lines would
        // miss the capture, and destroying a thread that is still joinable ends the program.
        intruder.join();
    });

    int whole = 0;
    // Each search resumes behind the block just found. A block with a foreign line inside no
    // longer matches and is missing from the count.
    for (size_t at = text.find(block); at != std::string::npos;
         at = text.find(block, at + block.size())) {
        ++whole;
    }
    EXPECT_EQ(whole, rounds);
    // Five is the length of "EXIT\n", so the total is 2000 * (175 + 5) = 360000 characters. The
    // count above finds torn blocks, which leave the size unchanged; this finds lost or additional
    // text.
    EXPECT_EQ(text.size(), rounds * (block.size() + 5));
}

// Every kind in the table prints a line per quantity, its status part where
// the kind has one and the set-up asks for it, so that a kind given a row
// prints its readings without a line of its own here.
TEST(DataCallbackKinds, EveryKindPrintsItsQuantitiesFromTheTable) {
    // Since all bytes are equal, this test does not depend on which pair a quantity is read from;
    // byte order and choice of area are left to the fixed cases above.
    const std::vector<uint8_t> raw(8, 0x01); // 0x0101 = 257 in every raw value
    for (const sensor_kind &kind : sensor_kinds) {
        for (const bool check_status : {false, true}) {
            // Adds the kind and the setting to a failure message, which would otherwise not tell
            // the rounds of the loops apart.
            SCOPED_TRACE(std::string(kind.name) + (check_status ? " with status" : ""));
            ini_item.check_status = check_status;
            SensorReading reading{};
            reading.first_data = raw.data();
            reading.first_len = static_cast<int32_t>(raw.size());
            reading.second_data = raw.data();
            reading.second_len = static_cast<int32_t>(raw.size());
            reading.status = 7;
            const std::string text =
                test_support::capture_stdout([&] { data_cb_func(0, kind.kind, &reading); });
            // Rebuilds the expected text from the table, one line per quantity in the order
            // quantities_of yields them.
            std::string expected;
            for (const quantity_unit &unit : quantities_of(kind)) {
                std::string heading = unit.name;
                for (char &c : heading) {
                    // Goes through unsigned char because toupper is undefined for negative values
                    // other than EOF.
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                }
                // Pads to six columns; taking the maximum keeps resize from cutting a longer name.
                heading.resize(std::max<std::size_t>(heading.size(), 6), ' ');
                // The smallest step for the number of decimals: 0 gives "1", 1 gives "0.1" and 3
                // gives "0." + "00" + "1" = "0.001".
                std::string step = unit.decimals == 0 ? "1" : "0.";
                for (int i = 1; i < unit.decimals; ++i) {
                    step += '0';
                }
                step += unit.decimals == 0 ? "" : "1";
                // Step and unit have to fit into 11 columns together, as the number of spaces is
                // an unsigned difference. For "0.01" and "ppm" it is 11 - 4 - 3 = 4.
                std::string units =
                    step + std::string(11 - step.size() - std::strlen(unit.line), ' ') + unit.line;
                // The number comes from the conversion itself, so this checks that the callback
                // prints that value, not that the value is right.
                std::string value = std::to_string(quantity_fixed(unit.id, reading));
                value.resize(std::max<std::size_t>(value.size(), 5), ' ');
                expected += heading + "[ unit: " + units + " ] : " + value + "\n";
            }
            if (kind.has_status && check_status) {
                // Goes in front of the final newline, so the status stands once, behind the last
                // quantity. A value of 257 then ends in "257   (status: 7)".
                expected.insert(expected.size() - 1, " (status: 7)");
            }
            EXPECT_EQ(text, expected);
        }
    }
}

// A kind without a row is shown as its bytes, whatever its bit.
TEST(DataCallbackKinds, AKindWithoutARowIsDumped) {
    ini_item.check_status = false;
    const std::vector<uint8_t> raw = {0x12, 0x34};
    SensorReading reading{};
    reading.first_data = raw.data();
    // The second area stays null with length 0, which accounts for the empty line at the end of
    // the expected dump.
    reading.first_len = 2;
    // Visits all 32 single bits; shifting the highest one out leaves 0 and ends the loop.
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if (find_kind(bit) != nullptr) {
            continue;
        }
        const std::string text =
            test_support::capture_stdout([&] { data_cb_func(0, bit, &reading); });
        // The dump shows the name as a signed number, so the highest bit is expected as
        // -2147483648.
        EXPECT_EQ(text,
                  "name: " + std::to_string(static_cast<int32_t>(bit)) + ", buf: [12] [34]\n\n");
    }
}

} // namespace
