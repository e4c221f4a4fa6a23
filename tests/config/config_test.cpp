// setup.ini texts through the real inih parser, against the record they
// produce and the block print_config shows for it.
#include <gtest/gtest.h>
#include <ini.h>

#include <string>
#include <vector>

#include "capture_stdout.h"
#include "config/ini_config.h"
#include "table_order.h"

namespace {

ini_setting parse(const std::string &text) {
    ini_setting item;
    ini_parse_string(text.c_str(), handler_ini, &item);
    return item;
}

// The kinds' enables, typed out: the kinds table's, in its order.
constexpr bool ini_setting::*kind_flags[] = {
    &ini_setting::hcho, &ini_setting::pm,   &ini_setting::co2, &ini_setting::co,
    &ini_setting::o3,   &ini_setting::tvoc, &ini_setting::th};
static_assert(table_order::one_per_kind(kind_flags,
                                        [](bool ini_setting::*flag, const sensor_kind &k) {
                                            return flag == k.enabled;
                                        }));

// The fields as one comparable line: debug, interval, then the flags.
std::string summary(const ini_setting &c) {
    std::string flags;
    for (bool flag : {c.auto_scan, c.check_status}) {
        flags += flag ? '1' : '0';
    }
    for (bool ini_setting::*flag : kind_flags) {
        flags += c.*flag ? '1' : '0';
    }
    return std::to_string(c.debug_level) + " " + std::to_string(c.interval) + " " + flags;
}

struct config_case {
    const char *what;
    std::string text;
    std::string expected; // debug interval, then auto_scan check_status HCHO PM CO2 CO O3 TVOC TH
};

const std::vector<config_case> config_cases = {
    {"empty file keeps the defaults", "", "0 1000 000000000"},
    {"every key",
     "[setting]\ndebug_level=2\n[monitor]\ninterval=250\nauto_scan=1\ncheck_status=1\n"
     "[sensor]\nHCHO=1\nPM=1\nCO2=1\nCO=1\nO3=1\nTVOC=1\nTH=1\n",
     "2 250 111111111"},
    {"a word reads as false, 2 as true", "[monitor]\nauto_scan=true\ncheck_status=2\n",
     "0 1000 010000000"},
    {"section names are case-sensitive", "[Monitor]\ninterval=5\n[SENSOR]\nHCHO=1\n",
     "0 1000 000000000"},
    {"keys are case-sensitive", "[sensor]\nhcho=1\nPm=1\nCO2=1\n", "0 1000 000010000"},
    {"blanks inside the brackets name another section", "[ monitor ]\ninterval=5\n",
     "0 1000 000000000"},
    {"a key counts only in its own section", "[setting]\ninterval=5\n[monitor]\nHCHO=1\n",
     "0 1000 000000000"},
    {"a key before the first header is ignored", "interval=5\n[monitor]\n", "0 1000 000000000"},
    {"indented second line is a continuation of the first", "[sensor]\n  HCHO = 1\n  PM = 1\n",
     "0 1000 000000000"},
    {"indented header after a name line is a continuation",
     "[monitor]\ninterval = 500\n  [sensor]\nHCHO = 1\n", "0 0 000000000"},
    {"inline comment and trailing letters", "[monitor]\ninterval = 500 ; half a second\n",
     "0 500 000000000"},
    {"atoi stops at letters", "[monitor]\ninterval = 500ms\n", "0 500 000000000"},
    {"negative debug level", "[setting]\ndebug_level = -3\n", "-3 1000 000000000"},
    {"colon separator and comment lines", "; c\n# c\n[monitor]\ninterval : 42\n", "0 42 000000000"},
    {"the last of repeated keys wins", "[monitor]\ninterval=1\ninterval=2\n", "0 2 000000000"},
    {"bad lines do not stop the parse", "[monitor]\nnonsense\ninterval=7\n[broken\nauto_scan=1\n",
     "0 7 100000000"},
    {"byte order mark is skipped", "\xEF\xBB\xBF[monitor]\ninterval=9\n", "0 9 000000000"},
    {"CRLF line ends", "[monitor]\r\ninterval=11\r\nauto_scan=1\r\n", "0 11 100000000"},
    {"values beyond 32 bits saturate",
     "[setting]\ndebug_level=99999999999999999999\n[monitor]\ninterval=-2147483649\n",
     "2147483647 -2147483648 000000000"},
    {"32-bit limits are kept exactly",
     "[setting]\ndebug_level=-2147483648\n[monitor]\ninterval=2147483647\n",
     "-2147483648 2147483647 000000000"},
    {"sign and leading blanks as atoi reads them", "[monitor]\ninterval=+12\ncheck_status= -1\n",
     "0 12 010000000"},
};

TEST(ConfigFile, TextsGiveTheirRecords) {
    for (const config_case &c : config_cases) {
        EXPECT_EQ(summary(parse(c.text)), c.expected) << c.what;
    }
}

TEST(ConfigFile, HandlerReportsWhatItRecognised) {
    ini_setting item;
    EXPECT_EQ(handler_ini(&item, "monitor", "interval", "5"), 1);
    EXPECT_EQ(handler_ini(&item, "sensor", "TH", "1"), 1);
    EXPECT_EQ(handler_ini(&item, "sensor", "interval", "5"), 0);
    EXPECT_EQ(handler_ini(&item, "", "debug_level", "5"), 0);
    EXPECT_EQ(handler_ini(&item, "setting", "debug_level ", "5"), 0);
    EXPECT_EQ(summary(item), "0 5 000000001");
}

TEST(ConfigReport, PrintsTheBlockExactly) {
    const ini_setting saved = ini_item;
    ini_item = parse("[setting]\ndebug_level=-3\n[monitor]\ninterval=500\ncheck_status=1\n"
                     "[sensor]\nPM=1\nTH=1\n");
    const std::string printed = test_support::capture_stdout(print_config);
    ini_item = saved;
    EXPECT_EQ(printed, "\n"
                       "Config\n"
                       "----------------------------------\n"
                       "[setting]\n"
                       "debug_level : -3\n"
                       "\n"
                       "[monitor]\n"
                       "interval     : 500\n"
                       "auto_scan    : False\n"
                       "check_status : True\n"
                       "\n"
                       "[sensor]\n"
                       "HCHO         : False\n"
                       "PM           : True\n"
                       "CO2          : False\n"
                       "CO           : False\n"
                       "O3           : False\n"
                       "TVOC         : False\n"
                       "TH           : True\n"
                       "\n"
                       "----------------------------------\n"
                       "\n");
}

} // namespace
