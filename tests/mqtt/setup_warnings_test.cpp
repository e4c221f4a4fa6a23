// setup.ini values read other than written: named by file, line and key,
// with what they are read as; values read as written say nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "setup_warnings.h"

namespace {

namespace fs = std::filesystem;

struct warning_case {
    const char *name;
    const char *text;
    std::vector<std::string> warnings; // after "<file>:"
};

// A number is read up to its first other character ('1s' gives 1), a word gives 0, and 70000000000
// stops at 2147483647, the largest signed 32-bit value.
const warning_case warning_cases[] = {
    {"plain_values",
     "[setting]\ndebug_level = 0\n[monitor]\ninterval = 1000\nauto_scan = 1\n"
     "[sensor]\nCO2 = 0\nTH = -1\n",
     {}},
    {"a_unit_after_the_number",
     "[monitor]\ninterval = 1s\n",
     {"2: 'interval' = '1s' is read as 1"}},
    {"a_word",
     "[monitor]\n; fast\ncheck_status = fast\n",
     {"3: 'check_status' = 'fast' is read as 0"}},
    {"beyond_32_bits",
     "[monitor]\n\ninterval = 70000000000\n",
     {"3: 'interval' = '70000000000' is read as 2147483647"}},
    {"a_flag_word",
     "[sensor]\nCO2 = yes\nTH = on\n",
     {"2: 'CO2' = 'yes' is read as 0", "3: 'TH' = 'on' is read as 0"}},
    {"keys_no_program_reads_say_nothing", "[monitor]\ncolour = red\n[other]\ninterval = x\n", {}},
    {"the_last_line_without_a_newline",
     "[setting]\ndebug_level = 2x",
     {"2: 'debug_level' = '2x' is read as 2"}},
};

class BridgeSetupWarnings : public testing::TestWithParam<warning_case> {};

TEST_P(BridgeSetupWarnings, NameFileLineAndKey) {
    // Process id and row name keep the files of tests running side by side apart.
    const fs::path path =
        fs::temp_directory_path() /
        ("tarq-mqtt-setup-" + std::to_string(::getpid()) + "-" + GetParam().name + ".ini");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before setup_warnings opens it.
    std::ofstream(path, std::ios::binary) << GetParam().text;
    std::vector<std::string> expected;
    for (const std::string &w : GetParam().warnings) {
        expected.push_back(path.string() + ":" + w);
    }
    // EXPECT, not ASSERT, so that a mismatch still reaches the removal below.
    EXPECT_EQ(setup_warnings(path.string()), expected);
    fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Table, BridgeSetupWarnings, testing::ValuesIn(warning_cases),
                         [](const testing::TestParamInfo<warning_case> &row) {
                             // Becomes part of the test's name, so row names must be unique and
                             // hold only letters, digits and underscores.
                             return std::string(row.param.name);
                         });

TEST(BridgeSetupWarnings, AFileThatCannotBeReadGivesNone) {
    EXPECT_TRUE(setup_warnings("/nonexistent/setup.ini").empty());
}

} // namespace
