// show_sensor_info against the scripted library: the whole report for a
// mask, and which kinds were queried in which order.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "device/sensor_info.h"
#include "fake_tarq.h"
#include "sensor_kinds.h"
#include "transcript.h"

namespace {

using fake_tarq::identity_reply;
using fake_tarq::text_identity;

struct info_case {
    const char *name;
    uint32_t mask;
    std::map<uint32_t, identity_reply> identities;
    std::string expected_stdout;
    std::vector<std::string> expected_calls;
};

// Answers with the firmware and serial only: the product id stays as the
// previous query left it.
identity_reply without_pid(const char *fw, const char *sn, uint8_t status) {
    return [=](SensorDesc &desc) {
        std::strcpy(desc.fw_ver, fw);
        std::strcpy(desc.sn, sn);
        desc.status = status;
        return 0;
    };
}

// Every text field filled to the brim with no NUL anywhere.
int32_t unterminated_fields(SensorDesc &desc) {
    std::memcpy(desc.pid, "ABCDEFGHI", sizeof desc.pid);
    std::memcpy(desc.fw_ver, "123456789", sizeof desc.fw_ver);
    std::memcpy(desc.sn, "0123456789ABCDEFG", sizeof desc.sn);
    desc.status = 7;
    return 0;
}

const info_case cases[] = {
    {"every_kind_in_order",
     0x7F,
     {{SENSOR_HCHO, text_identity("HCHO-A", "1.00", "SN-HCHO", 9)},
      {SENSOR_PM, text_identity("PM-B", "1.01", "SN-PM", 9)},
      {SENSOR_CO2, text_identity("CO2-C", "1.02", "SN-CO2", 0)},
      {SENSOR_CO, text_identity("CO-D", "1.03", "SN-CO", 1)},
      {SENSOR_O3, text_identity("O3-E", "1.04", "SN-O3", 200)},
      {SENSOR_TVOC, text_identity("TVOC-F", "1.05", "SN-TVOC", 255)},
      {SENSOR_TH, fake_tarq::th_serial({0xDE, 0xAD, 0xBE, 0xEF})}},
     "\n[HCHO sensor information]\n"
     "TARQSensorInfo() successfully !\n"
     "PID        : HCHO-A\n"
     "FW version : 1.00\n"
     "SN         : SN-HCHO\n" SEPARATOR "\n[PM sensor information]\n"
     "TARQSensorInfo() successfully !\n"
     "PID        : PM-B\n"
     "FW version : 1.01\n"
     "SN         : SN-PM\n" SEPARATOR "\n[CO2 sensor information]\n"
     "TARQSensorInfo() successfully !\n"
     "PID        : CO2-C\n"
     "FW version : 1.02\n"
     "SN         : SN-CO2\n"
     "Status     : 0\n" SEPARATOR "\n[CO sensor information]\n"
     "TARQSensorInfo() successfully !\n"
     "PID        : CO-D\n"
     "FW version : 1.03\n"
     "SN         : SN-CO\n"
     "Status     : 1\n" SEPARATOR "\n[O3 sensor information]\n"
     "TARQSensorInfo() successfully !\n"
     "PID        : O3-E\n"
     "FW version : 1.04\n"
     "SN         : SN-O3\n"
     "Status     : 200\n" SEPARATOR "\n[TVOC sensor information]\n"
     "TARQSensorInfo() successfully !\n"
     "PID        : TVOC-F\n"
     "FW version : 1.05\n"
     "SN         : SN-TVOC\n"
     "Status     : 255\n" SEPARATOR "\n[TH sensor information]\n"
     "TARQSensorInfo() successfully !\n"
     "SN         : DEADBEEF\n" SEPARATOR,
     {"TARQSensorInfo(0x01)", "TARQSensorInfo(0x02)", "TARQSensorInfo(0x04)",
      "TARQSensorInfo(0x08)", "TARQSensorInfo(0x10)", "TARQSensorInfo(0x20)",
      "TARQSensorInfo(0x40)"}},

    {"hcho_then_th_with_raw_serial",
     0x41,
     {{SENSOR_HCHO, text_identity("HC-01", "1.0", "HC9")},
      {SENSOR_TH, fake_tarq::th_serial({0x01, 0xAB, 0x00, 0x7F})}},
     "\n[HCHO sensor information]\n"
     "TARQSensorInfo() successfully !\n"
     "PID        : HC-01\n"
     "FW version : 1.0\n"
     "SN         : HC9\n" SEPARATOR "\n[TH sensor information]\n"
     "TARQSensorInfo() successfully !\n"
     "SN         : 01AB007F\n" SEPARATOR,
     {"TARQSensorInfo(0x01)", "TARQSensorInfo(0x40)"}},

    {"failed_query_goes_on_with_the_next_kind",
     0x03,
     {{SENSOR_HCHO, fake_tarq::failing(2)}, {SENSOR_PM, text_identity("PM-1", "2.0", "PM7")}},
     "\n[HCHO sensor information]\n"
     "TARQSensorInfo() failed !\n"
     "\n[PM sensor information]\n"
     "TARQSensorInfo() successfully !\n"
     "PID        : PM-1\n"
     "FW version : 2.0\n"
     "SN         : PM7\n" SEPARATOR,
     {"TARQSensorInfo(0x01)", "TARQSensorInfo(0x02)"}},

    {"untouched_field_keeps_the_earlier_kind",
     0x05,
     {{SENSOR_HCHO, text_identity("HC-01", "1.0", "HC9")},
      {SENSOR_CO2, without_pid("4.4", "CD3", 6)}},
     "\n[HCHO sensor information]\n"
     "TARQSensorInfo() successfully !\n"
     "PID        : HC-01\n"
     "FW version : 1.0\n"
     "SN         : HC9\n" SEPARATOR "\n[CO2 sensor information]\n"
     "TARQSensorInfo() successfully !\n"
     "PID        : HC-01\n"
     "FW version : 4.4\n"
     "SN         : CD3\n"
     "Status     : 6\n" SEPARATOR,
     {"TARQSensorInfo(0x01)", "TARQSensorInfo(0x04)"}},

    {"unterminated_fields_are_bounded",
     0x04,
     {{SENSOR_CO2, unterminated_fields}},
     "\n[CO2 sensor information]\n"
     "TARQSensorInfo() successfully !\n"
     "PID        : ABCDEFGH\n"
     "FW version : 12345678\n"
     "SN         : 0123456789ABCDEF\n"
     "Status     : 7\n" SEPARATOR,
     {"TARQSensorInfo(0x04)"}},

    {"unknown_bits_print_nothing", 0xFFFFFF80u, {}, "", {}},
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const info_case &c, std::ostream *os) {
    *os << c.name;
}

class ShowSensorInfo : public testing::TestWithParam<info_case> {};

TEST_P(ShowSensorInfo, ReportsEachSelectedKind) {
    const info_case &c = GetParam();
    fake_tarq::load({.identities = c.identities});
    const std::string out = test_support::capture_stdout([&] { show_sensor_info(c.mask); });
    EXPECT_EQ(out, c.expected_stdout);
    EXPECT_EQ(fake_tarq::seen().calls, c.expected_calls);
}

INSTANTIATE_TEST_SUITE_P(Masks, ShowSensorInfo, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<info_case> &row) {
                             return std::string(row.param.name);
                         });

// The first case is the whole report: every kind of the kinds table, in its
// order, so that a kind added there is missed here.
TEST(ShowSensorInfo, FirstCaseHasEveryKindOfTheTableInOrder) {
    const info_case &every = cases[0];
    uint32_t all = 0;
    std::size_t at = 0;
    for (const sensor_kind &k : sensor_kinds) {
        all |= k.kind;
        EXPECT_EQ(every.identities.count(k.kind), 1u) << k.name;
        at = every.expected_stdout.find("\n[" + std::string(k.name) + " sensor information]\n", at);
        EXPECT_NE(at, std::string::npos) << k.name << " not reported, or out of order";
    }
    EXPECT_EQ(every.mask, all);
    EXPECT_EQ(every.identities.size(), std::size(sensor_kinds));
    EXPECT_EQ(every.expected_calls.size(), std::size(sensor_kinds));
}

} // namespace
