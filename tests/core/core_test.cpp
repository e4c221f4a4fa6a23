// The core's own pieces: the programs' options, the kinds' lookups, the
// sensors a setup enables, the numbers of a program's settings file and the
// library's texts made UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "freshness.h"
#include "program.h"
#include "sensor_kinds.h"
#include "settings_file.h"
#include "setup_file.h"
#include "status_text.h"
#include "unknown_kind.h"
#include "utf8_text.h"

namespace {

constexpr const char *top_flags[] = {"--no-color"};
const program_usage bridge{"tarq-mqtt", "[-s SETUP] [-c FILE]", "tarq-mqtt.ini"};
const program_usage dashboard{"tarq-top", "[-s SETUP] [--no-color]", nullptr, top_flags,
                              "  --no-color  draw without colours\n"};

struct options_case {
    const char *name;
    const program_usage *usage;
    std::vector<const char *> args;
    int status; // -1: go on
    const char *setup;
    const char *config;
    const char *printed; // on standard output
};

TEST(ProgramOptions, ReadEachOptionOrSayWhatIsWrong) {
    const options_case cases[] = {
        {"defaults", &bridge, {}, -1, "setup.ini", "tarq-mqtt.ini", ""},
        {"both files", &bridge, {"-s", "a.ini", "-c", "b.ini"}, -1, "a.ini", "b.ini", ""},
        {"no -c where none is taken", &dashboard, {"-c", "b.ini"}, 2, "setup.ini", nullptr, ""},
        {"-s without its file", &bridge, {"-s"}, 2, "setup.ini", "tarq-mqtt.ini", ""},
        {"a stray argument", &bridge, {"extra"}, 2, "setup.ini", "tarq-mqtt.ini", ""},
        {"another program's flag", &bridge, {"--no-color"}, 2, "setup.ini", "tarq-mqtt.ini", ""},
        {"help",
         &dashboard,
         {"-s", "a.ini", "--help"},
         0,
         "a.ini",
         nullptr,
         "usage: tarq-top [-s SETUP] [--no-color]\n  --no-color  draw without colours\n"},
        {"short help",
         &bridge,
         {"-h"},
         0,
         "setup.ini",
         "tarq-mqtt.ini",
         "usage: tarq-mqtt [-s SETUP] [-c FILE]\n"},
        {"version", &bridge, {"--version"}, 0, "setup.ini", "tarq-mqtt.ini", "tarq-mqtt 1.0.0\n"},
    };
    for (const options_case &c : cases) {
        std::vector<char *> argv{const_cast<char *>("program")};
        for (const char *arg : c.args) {
            argv.push_back(const_cast<char *>(arg));
        }
        program_options options;
        int status = 0;
        const std::string printed = test_support::capture_stdout([&] {
            status =
                read_program_options(static_cast<int>(argv.size()), argv.data(), *c.usage, options);
        });
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_STREQ(options.setup, c.setup) << c.name;
        EXPECT_EQ(options.config == nullptr, c.config == nullptr) << c.name;
        if (options.config != nullptr && c.config != nullptr) {
            EXPECT_STREQ(options.config, c.config) << c.name;
        }
        EXPECT_EQ(printed, c.printed) << c.name;
    }
}

TEST(ProgramOptions, KeepTheProgramsOwnFlags) {
    const char *args[] = {"tarq-top", "--no-color", "-s", "x.ini"};
    program_options options;
    ASSERT_EQ(read_program_options(4, const_cast<char **>(args), dashboard, options), -1);
    EXPECT_TRUE(options.has("--no-color"));
    EXPECT_FALSE(options.has("--ascii"));
    EXPECT_STREQ(options.setup, "x.ini");
}

// A program of operands and no settings file: the converter's shape.
TEST(ProgramOptions, OperandsBetweenTheirLeastAndMost) {
    program_usage converter{"tarq-trace-csv", "TRACE [CSV]", nullptr};
    converter.reads_setup = false;
    converter.operands = 2;
    converter.operands_needed = 1;
    struct operands_case {
        std::vector<const char *> args;
        int status;
        std::vector<std::string> operands;
    };
    const operands_case cases[] = {
        {{"a.trace"}, -1, {"a.trace"}},
        {{"a.trace", "-"}, -1, {"a.trace", "-"}}, // "-" is an operand, not an option
        {{}, 2, {}},
        {{"a.trace", "b.csv", "c"}, 2, {"a.trace", "b.csv"}},
        {{"-s", "setup.ini", "a.trace"}, 2, {}}, // no settings file to name
        {{"--help", "a.trace"}, 0, {}},
    };
    for (const operands_case &c : cases) {
        std::vector<char *> argv{const_cast<char *>("tarq-trace-csv")};
        for (const char *arg : c.args) {
            argv.push_back(const_cast<char *>(arg));
        }
        program_options options;
        int status = 0;
        test_support::capture_stdout([&] {
            status = read_program_options(static_cast<int>(argv.size()), argv.data(), converter,
                                          options);
        });
        EXPECT_EQ(status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(std::vector<std::string>(options.operands.begin(), options.operands.end()),
                  c.operands)
            << testing::PrintToString(c.args);
    }
}

// The tests' unknown kind stays unknown while kinds are added: it lies far
// above every kind of the table, with room for the next several.
static_assert([] {
    for (const sensor_kind &k : sensor_kinds) {
        if (k.kind >= unknown_kind >> 8) {
            return false;
        }
    }
    return true;
}());

TEST(SensorKinds, LabelsAndLookupsFollowTheTable) {
    EXPECT_EQ(kind_label(SENSOR_CO2), "CO2");
    EXPECT_EQ(find_kind(unknown_kind), nullptr);
    EXPECT_EQ(kind_label(unknown_kind), TARQ_UNKNOWN_KIND_HEX);
    EXPECT_EQ(kind_label(0x03), "0x03"); // two kinds at once is no kind
    EXPECT_EQ(kind_label(0x1234), "0x1234");
    ASSERT_NE(find_kind(SENSOR_TH), nullptr);
    const auto th = quantities_of(*find_kind(SENSOR_TH));
    ASSERT_EQ(th.size(), 2u);
    EXPECT_EQ(th[0].id, quantity::temperature);
    EXPECT_EQ(th[1].id, quantity::humidity);
    EXPECT_EQ(find_kind(0), nullptr);
    for (const sensor_kind &k : sensor_kinds) {
        EXPECT_EQ(find_kind(k.kind), &k) << k.name;
    }
    for (int bit = static_cast<int>(std::size(sensor_kinds)); bit < 32; ++bit) {
        EXPECT_EQ(find_kind(1u << bit), nullptr) << bit; // a bit past the table
    }
    for (const quantity_unit &u : quantity_units) {
        ASSERT_EQ(find_quantity(u.key), &u) << u.key;
    }
    for (const char *unknown : {"", "CO2", "co2 ", "pm2.5", "temp"}) {
        EXPECT_EQ(find_quantity(unknown), nullptr) << unknown;
    }
    EXPECT_EQ(quantity_keys_text(),
              "hcho, pm2_5, pm10, co2, co, o3, tvoc, temperature or humidity");
}

// The one freshness rule: more than three intervals missed, and at least
// the floor; a clock set back is no silence.
TEST(Freshness, StaleOnlyPastThreeIntervalsAndTheFloor) {
    using std::chrono::milliseconds;
    struct fresh_case {
        const char *name;
        freshness_rule rule;
        milliseconds silence;
        bool stale;
    };
    const fresh_case cases[] = {
        {"three intervals exactly", {milliseconds(100), {}}, milliseconds(300), false},
        {"past three intervals", {milliseconds(100), {}}, milliseconds(301), true},
        {"past three, under the floor",
         {milliseconds(100), network_floor},
         milliseconds(4999),
         false},
        {"at the floor", {milliseconds(100), network_floor}, milliseconds(5000), true},
        {"at the floor, within three intervals",
         {milliseconds(2000), network_floor},
         milliseconds(5000),
         false},
        {"three slow intervals exactly",
         {milliseconds(2000), network_floor},
         milliseconds(6000),
         false},
        {"past three slow intervals",
         {milliseconds(2000), network_floor},
         milliseconds(6001),
         true},
        {"a clock set back", {milliseconds(100), {}}, milliseconds(-1000), false},
        {"nothing missed yet", {milliseconds(1000), network_floor}, milliseconds(0), false},
    };
    for (const fresh_case &c : cases) {
        EXPECT_EQ(is_stale(c.rule, c.silence), c.stale) << c.name;
        // The same silence in another clock's unit tells the same.
        EXPECT_EQ(
            is_stale(c.rule, std::chrono::duration_cast<std::chrono::microseconds>(c.silence)),
            c.stale)
            << c.name;
    }
}

// A library that hands over words has them beside the number; one that
// does not (the maker's), or a code they do not name, has the number alone.
TEST(StatusText, TheNumberAlwaysTheLibrarysWordsWhereItHandsThemOver) {
    const TarqCodeWord statuses[] = {{-1, "no device"}, {-7, "not in the trace"}, {-8, nullptr}};
    const TarqCodeWord reports[] = {{-4, "not attached"}, {-10, "injected error"}};
    const TarqCodeWords handed{statuses, std::size(statuses), reports, std::size(reports)};
    struct code_case {
        int32_t code;
        const TarqCodeWords *words;
        const char *want;
    };
    const code_case status_cases[] = {
        {-1, &handed, "-1 (no device)"},
        {-7, &handed, "-7 (not in the trace)"},
        {-8, &handed, "-8"}, // named, but with no words
        {-4, &handed, "-4"}, // a report's code, not a status
        {-20, &handed, "-20"},
        {-7, nullptr, "-7"},
    };
    for (const code_case &c : status_cases) {
        EXPECT_EQ(status_text(c.code, c.words), c.want) << c.code;
    }
    const code_case report_cases[] = {
        {-4, &handed, "-4 (not attached)"},
        {-10, &handed, "-10 (injected error)"},
        {-7, &handed, "-7"}, // a status, not a report's code
        {-1, &handed, "-1"},
        {-4, nullptr, "-4"},
    };
    for (const code_case &c : report_cases) {
        EXPECT_EQ(report_code_text(c.code, c.words), c.want) << c.code;
    }
}

TEST(SetupFile, EnablesBecomeTheSensorMask) {
    ini_setting config;
    EXPECT_EQ(enabled_sensors(config), 0u);
    EXPECT_TRUE(apply_setup_pair(config, "sensor", "PM", "1"));
    EXPECT_TRUE(apply_setup_pair(config, "sensor", "TH", "7"));
    EXPECT_FALSE(apply_setup_pair(config, "sensor", "pm", "1"));
    EXPECT_EQ(enabled_sensors(config), SENSOR_PM | SENSOR_TH);
}

// Each maximal ill-formed subpart becomes one U+FFFD; whatever is valid,
// also after a bad byte, is kept as it is.
TEST(Utf8Text, ReplacesEachMaximalIllFormedSubpartOnce) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char *name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"ASCII", "HC-S10", "HC-S10"},
        {"empty", "", ""},
        {"two, three and four bytes", "\xC2\xB5g \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\xC2\xB5g \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"a byte never in UTF-8", "A\xFF\x42", "A" + r + "B"},
        {"a lead byte then ASCII", "A\xC3(", "A" + r + "("},
        {"a lone continuation", "\x80\x41", r + "A"},
        {"two continuations", "\x80\xBF", r + r},
        {"overlong two bytes", "\xC0\x80", r + r},
        {"overlong three bytes", "\xE0\x80\x80", r + r + r},
        {"a surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"cut short at the end", "A\xE2\x82", "A" + r},
        {"cut short before a lead", "\xF0\x9F\xE2\x82\xAC", r + "\xE2\x82\xAC"},
        {"Unicode's own example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_text(c.bytes), c.text);
        EXPECT_EQ(utf8_text(utf8_text(c.bytes)), c.text); // what comes out is valid
    }
}

// The limits of the settings' numbers, and values that wrap where a long
// has 32 bits (64-bit Windows) but not where it has 64: taken or refused
// alike on both.
struct number_case {
    const char *value;
    int64_t min;
    int64_t max;
    bool taken;
    int64_t read;
};

constexpr int64_t int64_most = std::numeric_limits<int64_t>::max();

constexpr number_case number_cases[] = {
    {"0", 0, 65535, true, 0},
    {"65535", 0, 65535, true, 65535},
    {"65536", 0, 65535, false, 0},
    {"065535", 0, 65535, true, 65535},
    {"0", 1, 10000, false, 0},
    {"1", 1, 10000, true, 1},
    {"9999", 1, 10000, true, 9999},
    {"10000", 1, 10000, true, 10000},
    {"10001", 1, 10000, false, 0},
    {"2147483647", 1, 10000, false, 0}, // the most a 32-bit long holds
    {"2147483648", 1, 10000, false, 0}, // one more
    {"4294967297", 1, 10000, false, 0}, // 1 once wrapped to 32 bits
    {"4294967306", 0, 65535, false, 0}, // 10 once wrapped to 32 bits
    {"0000000000000080", 0, 65535, true, 80},
    {"2147483647", 0, 2147483647, true, 2147483647},
    {"2147483648", 0, 2147483647, false, 0},
    {"2147483648", 0, 4294967296, true, 2147483648},
    {"4294967296", 0, 4294967296, true, 4294967296},
    {"4294967297", 0, 4294967296, false, 0},
    {"9223372036854775807", 0, int64_most, true, int64_most},
    {"9223372036854775808", 0, int64_most, false, 0},
    {"18446744073709551617", 0, int64_most, false, 0}, // 1 once wrapped to 64 bits
    {"99999999999999999999999", 0, int64_most, false, 0},
    {"", 0, 65535, false, 0},
    {"-1", 0, 65535, false, 0},
    {"+1", 0, 65535, false, 0},
    {"1 2", 0, 65535, false, 0},
    {"0x10", 0, 65535, false, 0},
    {"1e3", 0, 65535, false, 0},
    {"12.0", 0, 65535, false, 0},
};

TEST(SettingsFile, NumbersAreTakenOrRefusedAtTheirLimitsAlike) {
    // Named for this run: the temporary folder is shared with every other
    // run of these tests on the machine, at the same time too.
    const std::string path = ::testing::TempDir() + "tarq-core-settings-" +
                             std::to_string(std::random_device{}()) + ".ini";
    for (const number_case &c : number_cases) {
        std::ofstream(path, std::ios::binary) << "[test]\nn = " << c.value << "\n";
        int64_t read = -1;
        bool taken = false;
        std::vector<std::string> problems;
        ASSERT_TRUE(settings_reader::read(
            path, true, "test",
            [&](settings_reader &r, const std::string &key, const std::string &value) {
                taken = r.number(key, value, c.min, c.max, read);
                return true;
            },
            problems));
        EXPECT_EQ(taken, c.taken) << "'" << c.value << "' in " << c.min << ".." << c.max;
        if (c.taken) {
            EXPECT_EQ(read, c.read) << c.value;
            EXPECT_TRUE(problems.empty()) << problems.front();
        } else {
            EXPECT_EQ(read, -1) << c.value;
            const std::string expected = path + ":2: 'n': expected a whole number from " +
                                         std::to_string(c.min) + " to " + std::to_string(c.max) +
                                         ", not '" + c.value + "'";
            EXPECT_EQ(problems, std::vector<std::string>{expected});
        }
    }
    std::remove(path.c_str());
}

TEST(SettingsFile, WholeNumbersStopAtTheirMostBeforeTheyCanWrap) {
    const struct {
        const char *text;
        int64_t most;
        bool taken;
        int64_t read;
    } cases[] = {
        {"604800", 604800, true, 604800},
        {"604801", 604800, false, 0},
        {"71582790", 604800, false, 0}, // minutes that wrap to 104 s in 32 bits
        {"1193047", 604800, false, 0},  // hours that wrap in 32 bits
        {"7", 7, true, 7},
        {"8", 7, false, 0},
        {"0", 0, true, 0},
        {"1", 0, false, 0},
        {"00", 0, true, 0},
        {"1", -1, false, 0},
        {"9223372036854775807", int64_most, true, int64_most},
        {"9223372036854775808", int64_most, false, 0},
        {"9223372036854775807", int64_most - 1, false, 0},
    };
    for (const auto &c : cases) {
        int64_t read = -1;
        EXPECT_EQ(whole_number(c.text, c.most, read), c.taken) << c.text << " up to " << c.most;
        EXPECT_EQ(read, c.taken ? c.read : -1) << c.text;
    }
}

} // namespace
