// demo_tarq against the scripted library: whole transcripts, the calls the
// library saw and the result, one row per path through the set-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "config/ini_config.h"
#include "device/device_setup.h"
#include "fake_tarq.h"
#include "pause_prompt.h"
#include "readings/data_callback.h"
#include "table_order.h"
#include "transcript.h"
#include "unknown_kind.h"

namespace {

using fake_tarq::failing;
using fake_tarq::text_identity;

// One path through the set-up: what the configuration and the library are given, then what must
// come out. waits_for_key is last and defaults to false, so a row names it only when its path
// pauses for a key.
struct setup_case {
    const char *name;
    ini_setting config;
    fake_tarq::script script;
    std::string expected_stdout;
    std::vector<std::string> expected_calls;
    bool expected_result;
    bool waits_for_key = false;
};

// What one call of demo_tarq left behind, apart from the library calls, which stay in
// fake_tarq::seen(). keys_read is how far stdin moved during the call.
struct setup_run {
    std::string out;
    bool result = false;
    long keys_read = 0;
};

// Leaves garbage where demo_tarq's locals will sit, so a record that is not
// cleared shows up in what the library receives.
[[gnu::noinline]] void dirty_stack() {
    // volatile keeps the compiler from dropping writes that nothing reads. The fill is non-zero,
    // so a byte that should have been cleared differs from the zeros the tests expect.
    volatile unsigned char junk[4096];
    for (auto &byte : junk) {
        byte = 0xA5;
    }
}

// Shared by every test here. The configuration goes into the global ini_item and the script into
// the fake before the call, because demo_tarq takes no arguments. Each run replaces the whole
// ini_item, so no enable from an earlier row survives into the next.
setup_run run_setup(const ini_setting &config, fake_tarq::script script) {
    ini_item = config;
    fake_tarq::load(std::move(script));
    setup_run run;
    // Needs a stdin with a file position, such as a redirected file. On a pipe ftell returns -1
    // both times, the difference is 0, and a row that expects a key to be read fails.
    const long before = std::ftell(stdin);
    run.out = test_support::capture_stdout([&] {
        // Must come directly before demo_tarq and from the same lambda: both calls then start at
        // about the same stack depth, so the junk lies under the second one's locals. A call put
        // between them could overwrite it.
        dirty_stack();
        run.result = demo_tarq();
    });
    run.keys_read = std::ftell(stdin) - before;
    return run;
}

// These texts are macros rather than constants so that they join with the neighbouring string
// literals, SEPARATOR among them, into one expected transcript.
#define SET_UP_OK                                                                                  \
    "TARQDebugLevel() successfully !\n" SEPARATOR "TARQOpenDevice() successfully !\n" SEPARATOR
#define VERSION_OK "TARQShowVer() successfully !\nLIB ver: 2.1.0\n" SEPARATOR
#define ALL_NOT_FOUND                                                                              \
    "HCHO : Not Found\nPM   : Not Found\nCO2  : Not Found\nCO   : Not Found\n"                     \
    "O3   : Not Found\nTVOC : Not Found\nTH   : Not Found\n"
// Matches a scan result of 0x05: bit 0x01 is HCHO and bit 0x04 is CO2.
#define HCHO_AND_CO2_FOUND                                                                         \
    "HCHO : Found\nPM   : Not Found\nCO2  : Found\nCO   : Not Found\n"                             \
    "O3   : Not Found\nTVOC : Not Found\nTH   : Not Found\n"
// Checked while compiling, so a list that does not pass stops the build before any row can compare
// against it.
static_assert(table_order::lines_name_each_kind(ALL_NOT_FOUND));
static_assert(table_order::lines_name_each_kind(HCHO_AND_CO2_FOUND));

// With auto_scan the scan result decides the mask and the enables are ignored: the first row
// enables PM and TH, yet 0x05 is monitored. Without it the enables decide: PM 0x02 and TH 0x40
// give 0x42, although the script offers 0x7F. A refused debug level, version or identity does not
// end the set-up; a failed open, an empty mask or a failed TARQInit returns false. A bit of no
// known kind gets no identity query but still reaches TARQInit.
const setup_case cases[] = {
    {"full_path_with_scan",
     {.debug_level = 2, .auto_scan = true, .pm = true, .th = true},
     {.scan_result = 0x05,
      .identities = {{SENSOR_HCHO, text_identity("HC-01", "1.0.3", "HC0000000001")},
                     {SENSOR_CO2, text_identity("CD-20", "2.4", "CD0000000007", 1)}}},
     SET_UP_OK VERSION_OK "TARQQuery() successfully !\n" HCHO_AND_CO2_FOUND SEPARATOR
                          "\n[HCHO sensor information]\n"
                          "TARQSensorInfo() successfully !\n"
                          "PID        : HC-01\n"
                          "FW version : 1.0.3\n"
                          "SN         : HC0000000001\n" SEPARATOR "\n[CO2 sensor information]\n"
                          "TARQSensorInfo() successfully !\n"
                          "PID        : CD-20\n"
                          "FW version : 2.4\n"
                          "SN         : CD0000000007\n"
                          "Status     : 1\n" SEPARATOR "TARQInit() successfully !\n" SEPARATOR,
     {"TARQDebugLevel(2)", "TARQOpenDevice()", "TARQShowVer()", "TARQQuery()",
      "TARQSensorInfo(0x01)", "TARQSensorInfo(0x04)", "TARQInit(1, mask=0x05)"},
     true},

    {"configured_sensors_without_scan",
     {.pm = true, .th = true},
     {.scan_result = 0x7F,
      .identities = {{SENSOR_PM, text_identity("PM-7", "3.1", "PM42")},
                     {SENSOR_TH, fake_tarq::th_serial({0x12, 0x34, 0x56, 0x78})}}},
     SET_UP_OK VERSION_OK "\n[PM sensor information]\n"
                          "TARQSensorInfo() successfully !\n"
                          "PID        : PM-7\n"
                          "FW version : 3.1\n"
                          "SN         : PM42\n" SEPARATOR "\n[TH sensor information]\n"
                          "TARQSensorInfo() successfully !\n"
                          "SN         : 12345678\n" SEPARATOR
                          "TARQInit() successfully !\n" SEPARATOR,
     {"TARQDebugLevel(0)", "TARQOpenDevice()", "TARQShowVer()", "TARQSensorInfo(0x02)",
      "TARQSensorInfo(0x40)", "TARQInit(1, mask=0x42)"},
     true},

    {"debug_level_refused_goes_on",
     {.debug_level = 9, .co = true},
     {.debug_status = -3, .identities = {{SENSOR_CO, failing(1)}}},
     "TARQDebugLevel() failed ! (ret=-3)\n"
     "TARQOpenDevice() successfully !\n" SEPARATOR VERSION_OK "\n[CO sensor information]\n"
     "TARQSensorInfo() failed !\n"
     "TARQInit() successfully !\n" SEPARATOR,
     {"TARQDebugLevel(9)", "TARQOpenDevice()", "TARQShowVer()", "TARQSensorInfo(0x08)",
      "TARQInit(1, mask=0x08)"},
     true},

    {"device_not_opened_stops_after_a_key",
     {.auto_scan = true, .hcho = true},
     {.open_status = 5, .scan_result = 0x01},
     "TARQDebugLevel() successfully !\n" SEPARATOR "TARQOpenDevice() failed ! (ret=5)\n",
     {"TARQDebugLevel(0)", "TARQOpenDevice()"},
     false,
     true},

    {"version_not_available_goes_on",
     {.hcho = true},
     {.version_status = 4, .identities = {{SENSOR_HCHO, failing(1)}}},
     SET_UP_OK "TARQShowVer() failed !\n"
               "\n[HCHO sensor information]\n"
               "TARQSensorInfo() failed !\n"
               "TARQInit() successfully !\n" SEPARATOR,
     {"TARQDebugLevel(0)", "TARQOpenDevice()", "TARQShowVer()", "TARQSensorInfo(0x01)",
      "TARQInit(1, mask=0x01)"},
     true},

    {"nothing_enabled_ends_silently",
     {},
     {.scan_result = 0x7F},
     SET_UP_OK VERSION_OK,
     {"TARQDebugLevel(0)", "TARQOpenDevice()", "TARQShowVer()"},
     false},

    {"scan_finds_nothing",
     {.auto_scan = true, .hcho = true},
     {.scan_result = 0},
     SET_UP_OK VERSION_OK "TARQQuery() successfully !\n" ALL_NOT_FOUND SEPARATOR,
     {"TARQDebugLevel(0)", "TARQOpenDevice()", "TARQShowVer()", "TARQQuery()"},
     false},

    {"monitoring_not_started",
     {.o3 = true},
     {.identities = {{SENSOR_O3, failing(1)}}, .init_status = 8},
     SET_UP_OK VERSION_OK "\n[O3 sensor information]\n"
                          "TARQSensorInfo() failed !\n"
                          "TARQInit() failed !\n",
     {"TARQDebugLevel(0)", "TARQOpenDevice()", "TARQShowVer()", "TARQSensorInfo(0x10)",
      "TARQInit(1, mask=0x10)"},
     false},

    {"scan_with_only_unknown_bits_still_monitors",
     {.auto_scan = true,
      .hcho = true,
      .pm = true,
      .co2 = true,
      .co = true,
      .o3 = true,
      .tvoc = true,
      .th = true},
     {.scan_result = unknown_kind},
     SET_UP_OK VERSION_OK "TARQQuery() successfully !\n" ALL_NOT_FOUND SEPARATOR
                          "TARQInit() successfully !\n" SEPARATOR,
     {"TARQDebugLevel(0)", "TARQOpenDevice()", "TARQShowVer()", "TARQQuery()",
      "TARQInit(1, mask=" TARQ_UNKNOWN_KIND_HEX ")"},
     true},

    {"failed_identity_stays_monitored",
     {.co2 = true, .co = true},
     {.identities = {{SENSOR_CO2, failing(3)},
                     {SENSOR_CO, text_identity("CO-1", "0.9", "CO55", 2)}}},
     SET_UP_OK VERSION_OK "\n[CO2 sensor information]\n"
                          "TARQSensorInfo() failed !\n"
                          "\n[CO sensor information]\n"
                          "TARQSensorInfo() successfully !\n"
                          "PID        : CO-1\n"
                          "FW version : 0.9\n"
                          "SN         : CO55\n"
                          "Status     : 2\n" SEPARATOR "TARQInit() successfully !\n" SEPARATOR,
     {"TARQDebugLevel(0)", "TARQOpenDevice()", "TARQShowVer()", "TARQSensorInfo(0x04)",
      "TARQSensorInfo(0x08)", "TARQInit(1, mask=0x0C)"},
     true},

    {"version_filling_the_buffer_is_cut_at_15",
     {},
     {.version = "0123456789ABCDEF"},
     SET_UP_OK "TARQShowVer() successfully !\n"
               "LIB ver: 0123456789ABCDE\n" SEPARATOR,
     {"TARQDebugLevel(0)", "TARQOpenDevice()", "TARQShowVer()"},
     false},
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const setup_case &c, std::ostream *os) {
    *os << c.name;
}

class DemoTarq : public testing::TestWithParam<setup_case> {};

// The prompt text comes from test_support and is appended last, since the pause is the final thing
// such a path prints.
TEST_P(DemoTarq, PrintsCallsAndReturnsAsScripted) {
    const setup_case &c = GetParam();
    const std::string prompt = c.waits_for_key ? test_support::pause_prompt_on_stdout() : "";
    const setup_run run = run_setup(c.config, c.script);
    EXPECT_EQ(run.out, c.expected_stdout + prompt);
    // Compares the whole list, so an extra, missing or reordered call fails the row even when the
    // transcript is right.
    EXPECT_EQ(fake_tarq::seen().calls, c.expected_calls);
    EXPECT_EQ(run.result, c.expected_result);
    // Exactly one character may be taken from stdin where the path pauses, and none elsewhere.
    EXPECT_EQ(run.keys_read, c.waits_for_key ? 1 : 0);
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, DemoTarq, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<setup_case> &row) {
                             return std::string(row.param.name);
                         });

// One enable at a time, so two kinds swapped in the mask show up, which a row enabling several at
// once could hide.
TEST(DemoTarqConfiguredMask, EachEnableSelectsItsOwnKind) {
    const struct {
        bool ini_setting::*enable;
        const char *init_call;
    } enables[] = {
        {&ini_setting::hcho, "TARQInit(1, mask=0x01)"},
        {&ini_setting::pm, "TARQInit(1, mask=0x02)"},
        {&ini_setting::co2, "TARQInit(1, mask=0x04)"},
        {&ini_setting::co, "TARQInit(1, mask=0x08)"},
        {&ini_setting::o3, "TARQInit(1, mask=0x10)"},
        {&ini_setting::tvoc, "TARQInit(1, mask=0x20)"},
        {&ini_setting::th, "TARQInit(1, mask=0x40)"},
    };
    for (const auto &row : enables) {
        // Made anew on each turn; otherwise the enables would add up and the second mask would be
        // 0x03 instead of 0x02.
        ini_setting config;
        config.*row.enable = true;
        run_setup(config, {});
        // Calling back() on an empty vector is undefined, so the test stops here if nothing was
        // recorded.
        ASSERT_FALSE(fake_tarq::seen().calls.empty());
        EXPECT_EQ(fake_tarq::seen().calls.back(), row.init_call);
    }
}

// Builds the record byte by byte: interval at 0, mask at 4, check at 8, callback at 16, and zero
// everywhere else, bytes 9 to 15 included. The offsets and the 8-byte pointer hold for a 64-bit
// build; another layout of MonitorParam needs them changed.
std::vector<unsigned char> expected_monitor_param(int32_t interval, uint32_t mask, uint8_t check) {
    std::vector<unsigned char> bytes(sizeof(MonitorParam), 0);
    std::memcpy(&bytes[0], &interval, 4);
    std::memcpy(&bytes[4], &mask, 4);
    bytes[8] = check;
    // Held in a pointer variable first, so that memcpy copies the function's address and not the
    // bytes of its code.
    const TARQDataCallback callback = data_cb_func;
    std::memcpy(&bytes[16], &callback, 8);
    return bytes;
}

// Compares raw bytes instead of fields, because padding cannot be reached through a field. In the
// first row CO2 0x04 and TH 0x40 make the mask 0x44.
TEST(DemoTarqMonitorParam, HoldsTheConfigurationAndZeroPadding) {
    const struct {
        ini_setting config;
        std::vector<unsigned char> expected;
    } rows[] = {
        {{.interval = 2500, .check_status = true, .co2 = true, .th = true},
         expected_monitor_param(2500, 0x44, 1)},
        {{.interval = 1, .check_status = false, .hcho = true}, expected_monitor_param(1, 0x01, 0)},
    };
    for (const auto &row : rows) {
        run_setup(row.config, {});
        const auto &seen = fake_tarq::seen().monitor_param;
        EXPECT_EQ(std::vector<unsigned char>(seen.begin(), seen.end()), row.expected);
    }
}

// The fake notes what each record held on entry, before it writes its answer. Scan result 0x03
// leads to identity queries for HCHO and PM, of which the first is checked.
TEST(DemoTarqRecords, ReachTheLibraryCleared) {
    run_setup({.auto_scan = true}, {.scan_result = 0x03});
    const fake_tarq::observations &seen = fake_tarq::seen();
    EXPECT_TRUE(seen.version_zeroed_on_entry);
    EXPECT_EQ(seen.scan_on_entry, 0u);
    ASSERT_FALSE(seen.desc_on_entry.empty());
    // All zero but for the first byte, which carries the kind asked for; any 0xA5 left from
    // dirty_stack breaks the match.
    std::array<unsigned char, sizeof(SensorDesc)> first_query{};
    first_query[0] = SENSOR_HCHO;
    EXPECT_EQ(seen.desc_on_entry[0], first_query);
}

} // namespace
