// Devices described by a TARQ_SIM_DEVICE file. The library reads the file
// once per process, so every case runs in a child process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include <sensorlib/tarq.h>

#include "child_process.h"
#include "reading_recorder.h"
#include "unknown_kind.h"
// How the programs ask for the words.
#include "status_text.h"

namespace {

const std::string examples = TARQ_EXAMPLE_DEVICES;

// Gives one line per identity query, so a test can compare the whole answer as text. A failed
// query shows only its status, as in "info 0x01 -4". A good one shows product id, firmware
// version, serial and status, except for SENSOR_TH, whose serial is four raw bytes.
std::string info_line(uint32_t kind) {
    SensorDesc desc{};
    desc.kind = kind;
    int32_t status = TARQSensorInfo(&desc);
    char line[128];
    if (status != 0) {
        std::snprintf(line, sizeof line, "info 0x%02X %d\n", kind, status);
    } else if (kind == SENSOR_TH) {
        // The TH serial may hold zero bytes and bytes above 0x7F, so it is printed as hexadecimal
        // digits: %s would stop at the third byte of 01AB007F. The casts to uint8_t matter where
        // char is signed, since 0xAB would otherwise be widened to a negative int and print as
        // FFFFFFAB.
        std::snprintf(line, sizeof line, "info 0x%02X 0 %02X%02X%02X%02X\n", kind,
                      static_cast<uint8_t>(desc.sn[0]), static_cast<uint8_t>(desc.sn[1]),
                      static_cast<uint8_t>(desc.sn[2]), static_cast<uint8_t>(desc.sn[3]));
    } else {
        std::snprintf(line, sizeof line, "info 0x%02X 0 %s %s %s %d\n", kind, desc.pid, desc.fw_ver,
                      desc.sn, desc.status);
    }
    return line;
}

std::string query_line() {
    // Starts at zero so that a query that fails without writing a mask prints 0x00. The mask is
    // printed whatever the status, because a replayed failure can carry one too, as in "query -3
    // mask 0x84".
    uint32_t mask = 0;
    int32_t status = TARQQuery(&mask);
    char line[64];
    std::snprintf(line, sizeof line, "query %d mask 0x%02X\n", status, mask);
    return line;
}

// The first count deliveries of monitoring mask, one line each.
std::string readings(uint32_t mask, std::size_t count) {
    // Assumes the device is already open and leaves monitoring stopped. A refused start comes back
    // as "start <status>" and a shortfall as a first line "only <n> deliveries"; codes()
    // recognises both by how the text begins, so the wording must stay the same in both places.
    MonitorParam param = monitor_param(2, mask);
    int32_t status = TARQInit(1, &param);
    if (status != 0) {
        return "start " + std::to_string(status) + "\n";
    }
    bool all = wait_for_deliveries(count);
    // Monitoring stops before the deliveries are copied out. More than count may have arrived by
    // then and fewer after a timeout, so the loop below is bounded by both count and the number
    // received.
    TARQInit(0, nullptr);
    std::vector<delivery> got = deliveries();
    std::string text = all ? "" : "only " + std::to_string(got.size()) + " deliveries\n";
    for (std::size_t i = 0; i < count && i < got.size(); ++i) {
        text += describe(got[i]) + "\n";
    }
    return text;
}

// Kind and error code of the first count deliveries.
std::string codes(uint32_t mask, std::size_t count) {
    std::string text = readings(mask, count); // fills the deliveries
    // rfind with position 0 tests only the beginning of the text, so this is a starts-with check.
    // A failed or short run is handed back as it stands, which puts the reason in the test's
    // output instead of a list of codes that merely looks too short.
    if (text.rfind("start ", 0) == 0 || text.rfind("only ", 0) == 0) {
        return text;
    }
    text.clear();
    std::vector<delivery> got = deliveries();
    for (std::size_t i = 0; i < count && i < got.size(); ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "0x%02X %d\n", got[i].name, got[i].error_code);
        text += line;
    }
    return text;
}

// The description object lives until run_in_child has returned, so it spans the whole life of the
// child. Tests that need the path for an expected message, or that name a second file, create
// their own temp_description instead.
child_result run_described(const std::string &text, const std::function<std::string()> &body) {
    temp_description file(text);
    return run_in_child(file.path, body);
}

} // namespace

// One description exercises the defaults and the overrides together. HCHO is switched off with
// attached = 0, while 0x10 and 0x20 have no section at all, and both ways give -4. PM and CO keep
// their default identities; CO2 and the unknown kind set some fields of their own. The child
// returns one text, so a wrong order of deliveries fails the test as surely as a wrong value.
TEST(DescribedDevice, HasTheSensorsIdentitiesAndValuesItDescribes) {
    child_result r = run_described("[device]\n"
                                   "version = DESC 9.9\n"
                                   "[HCHO]\n"
                                   "attached = 0\n"
                                   "[PM]\n"
                                   "raw = 150\n"
                                   "raw2 = 420\n"
                                   "[CO2]\n"
                                   "pid = CD-X1\n"
                                   "fw = 9.0\n"
                                   "sn = SN-CO2-1\n"
                                   "status = 3\n"
                                   "raw = 1234\n"
                                   "[CO]\n"
                                   "raw = 12\n"
                                   "error_every = 3\n"
                                   "error_code = -7\n"
                                   "[TH]\n"
                                   "sn = 01AB007F\n"
                                   "raw = 26214\n"
                                   "raw2 = 32768\n"
                                   "[kind " TARQ_UNKNOWN_KIND_HEX "]\n"
                                   "data = 01 02 0A\n"
                                   "data2 = FF\n"
                                   "status = 9\n",
                                   [] {
                                       std::string t = "open " + std::to_string(TARQOpenDevice());
                                       char version[TARQ_VERSION_SIZE] = {};
                                       // The status and the text go into t in separate statements.
                                       // In a single expression the buffer might be read before
                                       // TARQShowVer had filled it, since the operands of + have
                                       // no fixed order.
                                       t += " version " + std::to_string(TARQShowVer(version));
                                       t += " " + std::string(version) + "\n" + query_line();
                                       // Shifting one bit at a time visits the seven known kinds,
                                       // 0x01 to 0x40. The unknown kind lies outside this range
                                       // and is asked for separately below.
                                       for (uint32_t kind = 1; kind <= SENSOR_TH; kind <<= 1) {
                                           t += info_line(kind);
                                       }
                                       t += info_line(unknown_kind);
                                       // Eight kinds are monitored, so 3 * 8 deliveries make three
                                       // full rounds. Three is the least that shows error_every =
                                       // 3, as CO answers normally twice and fails the third time.
                                       // Kinds that are not attached still deliver, with code -4.
                                       return t + readings(0x7F | unknown_kind, 3 * 8);
                                   });
    ASSERT_TRUE(r.finished) << r.error_output;
    EXPECT_EQ(r.error_output, "");
    // The expected bytes are the raw values of the description as 16-bit numbers, high byte first:
    // 150 is 0096, 420 is 01A4 and 1234 is 04D2. TH packs both of its values into the first area,
    // so 26214 and 32768 become 66668000 and the second area stays absent. CO is left out of these
    // two pieces because its line changes in the third round.
    const std::string tick = "0x01 code -4 first - second - status 0\n"
                             "0x02 code 0 first 0096 second 01A4 status 0\n"
                             "0x04 code 0 first 04D2 second - status 3\n";
    const std::string tick_end =
        "0x10 code -4 first - second - status 0\n"
        "0x20 code -4 first - second - status 0\n"
        "0x40 code 0 first 66668000 second - status 0\n" TARQ_UNKNOWN_KIND_HEX
        " code 0 first 01020A second FF status 9\n";
    // Named after its bit by default, the product id cut to 8 characters.
    const std::string digits = std::string(TARQ_UNKNOWN_KIND_HEX).substr(2);
    // Takes at most eight digits, otherwise the padding length 8 - digits.size() would wrap round.
    // With the digits 80, the product id would be EXT80 and the serial EX00000080; with eight
    // digits the id keeps only the first five, which makes eight characters with EXT.
    const std::string named =
        "EXT" + digits.substr(0, 5) + " 0.1.0 EX" + std::string(8 - digits.size(), '0') + digits;
    const std::string co = "0x08 code 0 first 000C second - status 0\n";
    // The mask 0x4E is PM 0x02, CO2 0x04, CO 0x08 and TH 0x40, the known kinds that have a section
    // and are not switched off. The last of the three rounds replaces the CO line with the
    // injected -7, which carries no data.
    EXPECT_EQ(r.output, "open 0 version 0 DESC 9.9\n"
                        "query 0 mask " +
                            mask_text(0x4E | unknown_kind) +
                            "\n"
                            "info 0x01 -4\n"
                            "info 0x02 0 PM-S25 2.1.0 PM2302B0417 0\n"
                            "info 0x04 0 CD-X1 9.0 SN-CO2-1 3\n"
                            "info 0x08 0 CO-E12 1.2.7 CO2304D0250 0\n"
                            "info 0x10 -4\n"
                            "info 0x20 -4\n"
                            "info 0x40 0 01AB007F\n"
                            "info " TARQ_UNKNOWN_KIND_HEX " 0 " +
                            named + " 9\n" + tick + co + tick_end + tick + co + tick_end + tick +
                            "0x08 code -7 first - second - status 0\n" + tick_end);
}

struct status_case {
    const char *name;
    // The whole text of the description file; the case's call runs in the child that reads it.
    const char *description;
    std::function<int32_t()> call;
    int32_t expected;
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const status_case &c, std::ostream *out) {
    *out << c.name;
}

class DescribedStatus : public testing::TestWithParam<status_case> {};

// Keeps a failed open from passing for the status under test. An open that gives -5 turns into
// 995, far from the expected values, which lie between -36 and 33. The calls below return 2000 in
// the same way when a side condition does not hold.
int32_t open_then(const std::function<int32_t()> &call) {
    int32_t status = TARQOpenDevice();
    return status != 0 ? 1000 + status : call();
}

TEST_P(DescribedStatus, IsReturnedByThatOperation) {
    const status_case &c = GetParam();
    child_result r = run_described(c.description, [&] { return std::to_string(c.call()); });
    ASSERT_TRUE(r.finished) << r.error_output;
    EXPECT_EQ(r.output, std::to_string(c.expected));
}

// The configured statuses differ from operation to operation, so a status that reached the wrong
// call would not match. Version uses a positive one, 33, which shows that a value above zero is
// passed on as it is too. The suffix function turns each name into part of a test name, so names
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DescribedStatus,
    testing::Values(
        status_case{"DebugLevel", "[device]\ndebug_level_status = -31\n",
                    [] { return TARQDebugLevel(1); }, -31},
        status_case{"Open", "[device]\nopen_status = -32\n", [] { return TARQOpenDevice(); }, -32},
        status_case{"OpenRefusedLeavesItClosed", "[device]\nopen_status = -32\n",
                    [] {
                        // The result is ignored on purpose, as the case "Open" already checks it.
                        // What counts here is that the query afterwards answers -1, as on a device
                        // that was never opened.
                        TARQOpenDevice();
                        uint32_t mask = 0;
                        return TARQQuery(&mask);
                    },
                    -1},
        status_case{"NotPresent", "[device]\npresent = 0\n", [] { return TARQOpenDevice(); }, -1},
        status_case{"Version", "[device]\nversion_status = 33\n",
                    [] {
                        return open_then([] {
                            char version[TARQ_VERSION_SIZE] = {};
                            int32_t status = TARQShowVer(version);
                            // The buffer starts zeroed, so a first character other than zero means
                            // the refused call wrote a version after all.
                            return version[0] == 0 ? status : 2000;
                        });
                    },
                    33},
        status_case{"Query", "[device]\nquery_status = -34\n",
                    [] {
                        return open_then([] {
                            uint32_t mask = 0;
                            int32_t status = TARQQuery(&mask);
                            // Same check as for the version: a refused query must leave the mask
                            // at zero, or the case returns 2000.
                            return mask == 0 ? status : 2000;
                        });
                    },
                    -34},
        status_case{"Init", "[device]\ninit_status = -35\n",
                    [] {
                        return open_then([] {
                            MonitorParam param = monitor_param(1, SENSOR_CO2);
                            int32_t status = TARQInit(1, &param);
                            // Refused means not running: a second try is refused the same way.
                            return TARQInit(1, &param) == status ? status : 2000;
                        });
                    },
                    -35},
        status_case{"SensorInfo", "[TVOC]\ninfo_status = -36\n[CO2]\n",
                    [] {
                        return open_then([] {
                            SensorDesc desc{};
                            desc.kind = SENSOR_CO2;
                            // CO2 has to answer normally first. This shows that info_status
                            // belongs to the section it stands in and does not make the identity
                            // query fail for other sensors.
                            if (TARQSensorInfo(&desc) != 0) {
                                return 2000;
                            }
                            desc.kind = SENSOR_TVOC;
                            return TARQSensorInfo(&desc);
                        });
                    },
                    -36}),
    [](const testing::TestParamInfo<status_case> &row) { return std::string(row.param.name); });

struct bad_file_case {
    const char *name;
    // A std::string and not a C string, because one case holds a NUL byte that would end a C
    // string early.
    std::string text;
    std::string error; // after "tarqsim: <path>:"; {} stands for the path
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const bad_file_case &c, std::ostream *out) {
    *out << c.name;
}

std::string with_path(std::string text, const std::string &path) {
    // The search starts again from the front after each replacement and ends when no {} is left,
    // so the path must not contain {} itself.
    for (std::size_t at; (at = text.find("{}")) != std::string::npos;) {
        text.replace(at, 2, path);
    }
    return text;
}

class BadDescriptionFile : public testing::TestWithParam<bad_file_case> {};

// The file's path is needed for the expected message, so the child is started directly and not
// through run_described. Standard error is compared whole, which also proves that the second call
// does not report the problems again.
TEST_P(BadDescriptionFile, IsReportedWithFileAndLineAndTheDeviceDoesNotOpen) {
    temp_description file(GetParam().text);
    child_result r = run_in_child(file.path, [] {
        // Printed whatever the debug level, by the first call.
        std::string t = std::to_string(TARQDebugLevel(0));
        // TARQDebugLevel still answers 0 with a bad description; it is the open that fails, with
        // -5. The first status is already in t, so the two calls run in this order.
        return t + " " + std::to_string(TARQOpenDevice());
    });
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.output, "0 -5");
    EXPECT_EQ(r.error_output,
              "tarqsim: " + file.path + ":" + with_path(GetParam().error, file.path));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadDescriptionFile,
    testing::Values(bad_file_case{"PidTooLong", "; x\n[CO2]\npid = ABCDEFGHI\n",
                                  "3: 'pid' longer than 8 characters\n"},
                    bad_file_case{"BadKind", "[kind 0x8G]\n",
                                  "1: bad kind in section [kind 0x8G]: expected one bit in "
                                  "hexadecimal, e.g. 0x80\n"},
                    bad_file_case{"TwoProblems", "[TH]\nsn = 1\n[nothing]\n",
                                  "2: TH 'sn' must be 8 hexadecimal digits\n"
                                  "tarqsim: {}:3: unknown section [nothing]\n"},
                    bad_file_case{"NulByte", std::string("[CO2]\n\0\n", 8),
                                  "2: NUL byte in the description\n"}),
    [](const testing::TestParamInfo<bad_file_case> &row) { return std::string(row.param.name); });

TEST(BadDescriptionFile, MissingFileIsReportedAndTheDeviceDoesNotOpen) {
    // This message has no line number, since the file could not be opened and no line was reached.
    child_result r =
        run_in_child("/nonexistent/device.ini", [] { return std::to_string(TARQOpenDevice()); });
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.output, "-5");
    EXPECT_EQ(r.error_output,
              "tarqsim: /nonexistent/device.ini: cannot read: No such file or directory\n");
}

// A file that opens but cannot be read (a folder, a read that fails part
// way) is reported like a missing one, never thrown through the library.
struct unreadable_case {
    const char *name;
    bool as_trace; // named by a description's trace key instead of TARQ_SIM_DEVICE
    // Makes the path to try from the test's own folder. The folder cases return it unchanged; the
    // others ignore it and ask failing_read_path(), where an empty result means this system has no
    // such file and the case is skipped.
    std::string (*path)(const std::string &folder);
};

// GoogleTest finds PrintTo through the namespace of its argument, so it has to stay in the same
// namespace as the type it prints.
void PrintTo(const unreadable_case &c, std::ostream *out) {
    *out << c.name;
}

class UnreadableFile : public testing::TestWithParam<unreadable_case> {};

TEST_P(UnreadableFile, IsReportedAndTheDeviceDoesNotOpen) {
    // The case's name is part of the folder's name, so cases that run at the same time in separate
    // processes do not remove each other's folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("tarqsim-unreadable-" + std::string(GetParam().name));
    std::filesystem::create_directories(folder);
    const std::string unreadable = GetParam().path(folder.string());
    if (unreadable.empty()) {
        GTEST_SKIP() << "no file on this system fails when read";
    }
    temp_description naming_trace("[device]\ntrace = " + unreadable + "\n");
    // The description that names the trace is written in both kinds of case, but the child is
    // pointed at it only when as_trace is set. Otherwise the unreadable path itself takes the
    // place of the description.
    const std::string device = GetParam().as_trace ? naming_trace.path : unreadable;
    child_result r = run_in_child(device, [] { return std::to_string(TARQOpenDevice()); });
    // Removed as soon as the child is done and before the assertions, since a failing ASSERT_TRUE
    // leaves the test at once and would skip the cleanup.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "-5");
    // The reason after this prefix depends on the system, so it is not compared word for word. The
    // checks ask for the right path, at least one character of reason besides the final newline,
    // and a single line in total.
    const std::string start = "tarqsim: " + unreadable + ": cannot read: ";
    EXPECT_EQ(r.error_output.rfind(start, 0), 0u) << r.error_output;
    EXPECT_GT(r.error_output.size(), start.size() + 1) << "no reason given";
    EXPECT_EQ(std::count(r.error_output.begin(), r.error_output.end(), '\n'), 1) << r.error_output;
}

INSTANTIATE_TEST_SUITE_P(
    DescribedDevice, UnreadableFile,
    testing::Values(unreadable_case{"DescriptionIsAFolder", false,
                                    [](const std::string &f) { return f; }},
                    unreadable_case{"TraceIsAFolder", true, [](const std::string &f) { return f; }},
                    unreadable_case{"DescriptionFailsWhileRead", false,
                                    [](const std::string &) { return failing_read_path(); }},
                    unreadable_case{"TraceFailsWhileRead", true,
                                    [](const std::string &) { return failing_read_path(); }}),
    [](const testing::TestParamInfo<unreadable_case> &row) { return std::string(row.param.name); });

// TARQDebugLevel is the call that makes the library read the file. The variable is then pointed at
// a missing file: a second reading would make the open fail and print an error, but the mask stays
// 0x44, which is CO2 0x04 and TH 0x40. It also shows that an empty section is enough to attach a
// sensor.
TEST(DescribedDevice, IsReadOnceOnTheFirstCall) {
    temp_description two("[CO2]\n[TH]\n");
    child_result r = run_in_child(two.path, [] {
        TARQDebugLevel(0);
        set_environment("TARQ_SIM_DEVICE", "/nonexistent/device.ini");
        TARQOpenDevice();
        return query_line();
    });
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.output, "query 0 mask 0x44\n");
    EXPECT_EQ(r.error_output, "");
}

struct example_case {
    // File name without folder and without .ini, both of which the test adds. The test's name is
    // made from it as well.
    const char *file;
    std::function<std::string()> body;
    std::string expected;
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const example_case &c, std::ostream *out) {
    *out << c.file;
}

class ShippedExample : public testing::TestWithParam<example_case> {};

TEST_P(ShippedExample, ShowsWhatItsFirstLineSays) {
    child_result r = run_in_child(examples + "/" + GetParam().file + ".ini", GetParam().body);
    ASSERT_TRUE(r.finished) << r.error_output;
    EXPECT_EQ(r.error_output, "");
    EXPECT_EQ(r.output, GetParam().expected);
}

// Each call in its own statement: the operands of + run in no fixed order.
std::string open_query_info(uint32_t kind) {
    std::string t = "open " + std::to_string(TARQOpenDevice()) + "\n";
    t += query_line();
    return t + info_line(kind);
}

// The text so far is a parameter, so the calls that produced it have finished before after() runs.
// Writing the two as operands of one + would let the monitoring start before the device is open.
std::string then(std::string before, const std::function<std::string()> &after) {
    return before + after();
}

// These texts pin down the shipped files, so a change to an example needs the same change here. In
// faulty-sensor, the mask 0x0C makes CO2 and CO take turns; among eight deliveries CO has four, of
// which the third gives -7 and the fourth is good again. That case compares codes alone and leaves
// the measured values out.
INSTANTIATE_TEST_SUITE_P(
    Examples, ShippedExample,
    testing::Values(
        example_case{
            "all-sensors",
            [] { return then(open_query_info(SENSOR_TH), [] { return info_line(0x04); }); },
            "open 0\nquery 0 mask 0x7F\ninfo 0x40 0 01AB007F\n"
            "info 0x04 0 CD-N40 3.0.5 CD2211C0093 3\n"},
        example_case{"two-sensors", [] { return open_query_info(SENSOR_HCHO); },
                     "open 0\nquery 0 mask 0x44\ninfo 0x01 -4\n"},
        example_case{"unplugged", [] { return std::to_string(TARQOpenDevice()); }, "-1"},
        example_case{"faulty-sensor",
                     [] { return then(open_query_info(SENSOR_CO), [] { return codes(0x0C, 8); }); },
                     "open 0\nquery 0 mask 0x7F\ninfo 0x08 -20\n"
                     "0x04 0\n0x08 0\n0x04 0\n0x08 0\n0x04 0\n0x08 -7\n0x04 0\n0x08 0\n"},
        example_case{"unknown-kind",
                     [] {
                         return then(open_query_info(unknown_kind),
                                     [] { return readings(unknown_kind, 2); });
                     },
                     "open 0\nquery 0 mask " + mask_text(0x44 | unknown_kind) +
                         "\ninfo " TARQ_UNKNOWN_KIND_HEX
                         " 0 EXT-40 0.9.1 EX80000001 0\n" TARQ_UNKNOWN_KIND_HEX
                         " code 0 first 01020A second FF status 0\n" TARQ_UNKNOWN_KIND_HEX
                         " code 0 first 01020A second FF status 0\n"},
        example_case{"replay", [] { return open_query_info(SENSOR_CO); },
                     "open 0\nquery 0 mask " + mask_text(0x7F | unknown_kind) +
                         "\ninfo 0x08 -20\n"}),
    [](const testing::TestParamInfo<example_case> &row) {
        // GoogleTest accepts only letters, digits and underscores in a test name, so the dashes
        // go: all-sensors becomes allsensors.
        std::string name = row.param.file;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

namespace {

// Without a slash, rfind returns npos, and npos + 1 wraps to 0, so the whole path is kept. The
// replay tests use the bare name to show that a relative trace is looked up next to the
// description that names it.
std::string base_name(const std::string &path) {
    return path.substr(path.rfind('/') + 1);
}

const std::string trace_head = "tarq-trace,1\nstart,2026-01-31T12:00:00.000000Z\n";

} // namespace

// A replayed device answers from its trace: the recorded statuses, version,
// scan and identity records, and the recorded callbacks whatever is asked.
TEST(ReplayedDevice, AnswersWhatTheTraceRecorded) {
    // In the call records the status comes before the arguments or data, and 5245432031 is "REC 1"
    // in hexadecimal. An identity record is the 40 bytes of SensorDesc: 4 for the kind, low byte
    // first, then 9, 9 and 17 for the texts and 1 for the status. In a callback, "-" stands for an
    // absent area, while the empty last field of the third one is an area of length 0. Calls and
    // callbacks do not share one order of times: call 7 follows callback 2000.
    temp_description trace(trace_head + "call,1,TARQDebugLevel,0,0\n"
                                        "call,2,TARQOpenDevice,0\n"
                                        "call,3,TARQShowVer,0,5,5245432031\n"
                                        "call,4,TARQSensorInfo,-20,0x08,"
                                        "08000000"
                                        "515100000000000000"
                                        "313200000000000000"
                                        "5353000000000000000000000000000000"
                                        "09\n"
                                        "call,5,TARQSensorInfo,0,0x04,"
                                        "04000000"
                                        "505000000000000000"
                                        "464600000000000000"
                                        "5345000000000000000000000000000000"
                                        "03\n"
                                        "monitor,6,20,0x0C,1\n"
                                        "callback,1000,0x04,0,3,2,02FF,0,-\n"
                                        "callback,1001,0x08,-7,0,0,-,0,-\n"
                                        "callback,2000," TARQ_UNKNOWN_KIND_HEX ",0,5,1,AB,0,\n"
                                        "call,7,TARQInit,0,1\n");
    temp_description replay("[device]\ntrace = " + base_name(trace.path) + "\n");
    child_result r = run_in_child(replay.path, [] {
        std::string t = "level " + std::to_string(TARQDebugLevel(0));
        t += " open " + std::to_string(TARQOpenDevice());
        char version[TARQ_VERSION_SIZE] = {};
        t += " version " + std::to_string(TARQShowVer(version));
        t += " " + std::string(version) + "\n" + query_line();
        for (uint32_t kind : {0x04u, 0x08u, 0x40u}) {
            t += info_line(kind);
        }
        // Asks for HCHO only, though the recorded monitoring was of 0x0C. The three recorded
        // callbacks arrive all the same, in the recorded order, including the one of the unknown
        // kind.
        return t + readings(0x01, 3);
    });
    ASSERT_TRUE(r.finished) << r.error_output;
    EXPECT_EQ(r.error_output, "");
    // The trace has no query and no identity for 0x40, so both answer -7. The third delivery has
    // two spaces after "second" because its area is present but empty, where an absent one prints
    // "-".
    EXPECT_EQ(r.output, "level 0 open 0 version 0 REC 1\n"
                        "query -7 mask 0x00\n"
                        "info 0x04 0 PP FF SE 3\n"
                        "info 0x08 -20\n"
                        "info 0x40 -7\n"
                        "0x04 code 0 first 02FF second - status 3\n"
                        "0x08 code -7 first - second - status 0\n" TARQ_UNKNOWN_KIND_HEX
                        " code 0 first AB second  status 5\n");
}

TEST(ReplayedDevice, ABadTraceIsReportedWithFileAndLineAndTheDeviceDoesNotOpen) {
    temp_description trace(trace_head + "call,5,TARQOpenDevice,0\ncall,4,TARQOpenDevice,0\n" +
                           "callback,1,0x01,0,0,2,00,0,-\n");
    temp_description replay("[device]\ntrace = " + trace.path + "\n");
    child_result r = run_in_child(replay.path, [] {
        std::string t = std::to_string(TARQDebugLevel(0));
        return t + " " + std::to_string(TARQOpenDevice());
    });
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.output, "0 -5");
    EXPECT_EQ(r.error_output, "tarqsim: " + trace.path + ":4: time goes backwards: 4 after 5\n" +
                                  "tarqsim: " + trace.path + ":5: 1 byte given for length 2\n");
}

TEST(ReplayedDevice, AMissingTraceIsReportedAndTheDeviceDoesNotOpen) {
    temp_description missing("[device]\ntrace = no-such.trace\n");
    child_result r = run_in_child(missing.path, [] { return std::to_string(TARQOpenDevice()); });
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.output, "-5");
    // The expected path is the description's folder joined with the relative name, so the result
    // does not depend on the directory the tests are started from.
    const std::string trace =
        (std::filesystem::path(missing.path).parent_path() / "no-such.trace").string();
    EXPECT_EQ(r.error_output, "tarqsim: " + trace + ": cannot read: No such file or directory\n");
}

// A recorded NULL reading is replayed as NULL, not as an empty reading; a
// failed identity query hands back the whole record as the library left it.
TEST(ReplayedDevice, ReplaysANullReadingAndTheWholeRecordOfAFailedIdentity) {
    // The same 40-byte layout as above, with EE and 77 placed behind the zeros that end the two
    // texts. Printing the fields as strings would never show them, so only a copy of the full
    // record passes.
    const std::string record = "08000000"
                               "515100000000000000"
                               "3132000000000000EE"
                               "5353000000000000000000000000007700"
                               "09";
    temp_description trace(trace_head +
                           "call,1,TARQOpenDevice,0\n"
                           "call,2,TARQSensorInfo,-20,0x08," +
                           record +
                           "\n"
                           "monitor,3,20," TARQ_UNKNOWN_KIND_HEX ",0\n"
                           "callback,1000," TARQ_UNKNOWN_KIND_HEX ",0,-\n"
                           "callback,1001," TARQ_UNKNOWN_KIND_HEX ",0,0,0,-,0,-\n"
                           "call,4,TARQInit,0,1\n");
    temp_description replay("[device]\ntrace = " + base_name(trace.path) + "\n");
    child_result r = run_in_child(replay.path, [] {
        std::string t = "open " + std::to_string(TARQOpenDevice());
        SensorDesc desc;
        // Fills the record with a pattern that differs from the recorded bytes, so a byte the
        // library left alone shows up as A5 in the dump. The kind is set afterwards, as the query
        // needs it.
        std::memset(&desc, 0xA5, sizeof desc);
        desc.kind = 0x08;
        t += " info " + std::to_string(TARQSensorInfo(&desc)) + " ";
        const auto *bytes = reinterpret_cast<const unsigned char *>(&desc);
        for (std::size_t i = 0; i < sizeof desc; ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", bytes[i]);
            t += two;
        }
        return t + "\n" + readings(unknown_kind, 2);
    });
    ASSERT_TRUE(r.finished) << r.error_output;
    EXPECT_EQ(r.output, "open 0 info -20 " + record +
                            "\n" TARQ_UNKNOWN_KIND_HEX " code 0 no reading\n" TARQ_UNKNOWN_KIND_HEX
                            " code 0 first - second - status 0\n");
}

// A replay answers what the recorded library answered, data included, also
// on failure, and applies none of the stand-in library's argument rules
// where the recording says the library accepted the call.
TEST(ReplayedDevice, AnswersRecordedFailuresWithTheirDataAndNoArgumentRuleOfOurs) {
    // Each answer here is one that ordinary rules would not give: level -1 accepted, a kind of
    // 0x03 with two bits accepted, monitoring started with an empty mask, and flag 2 answered with
    // 5. The failures keep their data, so the version call returns -9 along with "PART", which is
    // 50415254 in hexadecimal.
    temp_description trace(trace_head + "call,1,TARQDebugLevel,0,-1\n"
                                        "call,2,TARQOpenDevice,0\n"
                                        "call,3,TARQShowVer,-9,4,50415254\n"
                                        "call,4,TARQQuery,-3,0x84\n"
                                        "call,5,TARQSensorInfo,0,0x03,"
                                        "03000000"
                                        "515100000000000000"
                                        "313200000000000000"
                                        "5353000000000000000000000000000000"
                                        "09\n"
                                        "monitor,6,0,0x00,0\n"
                                        "callback,1000,0x04,0,3,2,02FF,0,-\n"
                                        "call,7,TARQInit,0,1\n"
                                        "call,8,TARQInit,5,2\n"
                                        "call,9,TARQInit,-1,0\n"
                                        "call,10,TARQCloseDevice,-4\n");
    temp_description replay("[device]\ntrace = " + base_name(trace.path) + "\n");
    child_result r = run_in_child(replay.path, [] {
        std::string t = "level " + std::to_string(TARQDebugLevel(-1));
        t += " open " + std::to_string(TARQOpenDevice());
        char version[TARQ_VERSION_SIZE] = {};
        t += " version " + std::to_string(TARQShowVer(version));
        t += " " + std::string(version) + "\n" + query_line() + info_line(0x03);
        MonitorParam param = monitor_param(0, 0);
        t += "start " + std::to_string(TARQInit(1, &param)) + "\n";
        // Waits before stopping, so that the recorded callback has time to arrive. The steps are
        // written out instead of using readings(), which drops the status of the stop; here that
        // status, -1, is part of what is compared.
        bool delivered = wait_for_deliveries(1);
        t += "flag 2 " + std::to_string(TARQInit(2, nullptr));
        t += " stop " + std::to_string(TARQInit(0, nullptr));
        t += " close " + std::to_string(TARQCloseDevice()) + "\n";
        std::vector<delivery> got = deliveries();
        // got[0] is read only if the wait succeeded, as the list may be empty otherwise.
        return t + (delivered ? describe(got[0]) + "\n" : "no delivery\n");
    });
    ASSERT_TRUE(r.finished) << r.error_output;
    EXPECT_EQ(r.error_output, "");
    EXPECT_EQ(r.output, "level 0 open 0 version -9 PART\n"
                        "query -3 mask 0x84\n"
                        "info 0x03 0 QQ 12 SS 9\n"
                        "start 0\n"
                        "flag 2 5 stop -1 close -4\n"
                        "0x04 code 0 first 02FF second - status 3\n");
}

// What a trace never saw answers -7, and nothing is written.
TEST(ReplayedDevice, ACallTheTraceNeverSawAnswersNotRecorded) {
    temp_description trace(trace_head + "call,1,TARQOpenDevice,0\n");
    temp_description replay("[device]\ntrace = " + base_name(trace.path) + "\n");
    child_result r = run_in_child(replay.path, [] {
        std::string t = "open " + std::to_string(TARQOpenDevice());
        t += " level " + std::to_string(TARQDebugLevel(1));
        // Holds a text beforehand, so the output shows whether the unrecorded call wrote to the
        // buffer.
        char version[TARQ_VERSION_SIZE] = "untouched";
        t += " version " + std::to_string(TARQShowVer(version)) + " " + version + "\n";
        t += query_line() + info_line(SENSOR_CO2);
        MonitorParam param = monitor_param(20, SENSOR_CO2);
        t += "start " + std::to_string(TARQInit(1, &param));
        t += " flag 2 " + std::to_string(TARQInit(2, nullptr));
        t += " stop " + std::to_string(TARQInit(0, nullptr));
        t += " close " + std::to_string(TARQCloseDevice()) + "\n";
        return t;
    });
    ASSERT_TRUE(r.finished) << r.error_output;
    EXPECT_EQ(r.error_output, "");
    EXPECT_EQ(r.output, "open 0 level -7 version -7 untouched\n"
                        "query -7 mask 0x00\n"
                        "info 0x04 -7\n"
                        "start -7 flag 2 -7 stop -7 close -7\n");
}

// An area far larger than any kind needs, as a library may hand it over:
// the replayed device still opens, and hands over every byte recorded.
TEST(ReplayedDevice, PlaysAnAreaFarLargerThanAnyKindNeeds) {
    static constexpr std::size_t size = 200000; // the parser once refused more than 65536
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        bytes += "A5";
    }
    // The area is given as its length followed by two hexadecimal digits for each byte, so 200000
    // bytes make 400000 digits on a single line of the trace.
    temp_description trace(trace_head +
                           "call,1,TARQOpenDevice,0\nmonitor,2,10," TARQ_UNKNOWN_KIND_HEX ",0\n" +
                           "callback,1000," TARQ_UNKNOWN_KIND_HEX ",0,0," + std::to_string(size) +
                           "," + bytes + ",0,-\ncall,3,TARQInit,0,1\n");
    temp_description replay("[device]\ntrace = " + base_name(trace.path) + "\n");
    child_result r = run_in_child(replay.path, [] {
        std::string t = "open " + std::to_string(TARQOpenDevice());
        MonitorParam param = monitor_param(10, unknown_kind);
        t += " start " + std::to_string(TARQInit(1, &param));
        bool delivered = wait_for_deliveries(1);
        TARQInit(0, nullptr);
        std::vector<delivery> got = deliveries();
        if (!delivered) {
            return t + " no delivery";
        }
        // Together the size and the count of A5 prove the content: if both are 200000, no byte was
        // lost, added or changed. The child returns this short summary, as describe() would put
        // the whole area into the output.
        std::size_t a5 = std::count(got[0].first.begin(), got[0].first.end(), 0xA5);
        return t + " bytes " + std::to_string(got[0].first.size()) +
               (a5 == size ? " as recorded" : " not as recorded");
    });
    ASSERT_TRUE(r.finished) << r.error_output;
    EXPECT_EQ(r.error_output, "");
    EXPECT_EQ(r.output, "open 0 start 0 bytes " + std::to_string(size) + " as recorded");
}

// The words for its codes, handed over to the programs while the library
// answers with a version text of its own; answering as another library (a
// description's version text, a recording's), it has none for that one's.
struct words_case {
    const char *name;
    std::string description; // what follows the trace's file name, if there is one
    // Whether words are expected; without them the texts show the bare numbers.
    bool words;
};

void PrintTo(const words_case &c, std::ostream *out) {
    *out << c.name;
}

class CodeWords : public testing::TestWithParam<words_case> {};

TEST_P(CodeWords, AreHandedOverWhileTheVersionTextIsItsOwn) {
    const words_case &c = GetParam();
    // Written for each case but used only by the one with an empty description. That one has to be
    // built here, because the trace's file name is not known until the file exists.
    temp_description recorded(trace_head + "call,1,TARQOpenDevice,0\n"
                                           "call,2,TARQShowVer,0,5,5245432031\n"); // "REC 1"
    const std::string trace = "[device]\ntrace = " + base_name(recorded.path) + "\n";
    child_result r = run_described(c.description.empty() ? trace : c.description, [] {
        std::string t = "open " + std::to_string(TARQOpenDevice());
        // Fetched after the open and in a statement of its own, so both texts below use the same
        // answer.
        const TarqCodeWords *words = library_code_words();
        return t + " status " + status_text(-7, words) + " report " + report_code_text(-10, words);
    });
    ASSERT_TRUE(r.finished) << r.error_output;
    EXPECT_EQ(r.output, c.words ? "open 0 status -7 (not in the trace) report -10 (injected error)"
                                : "open 0 status -7 report -10");
}

// The two cases that begin with SIM mark the border: "SIM 1.2.0" counts as the library's own, but
// "SIMPLE 2" does not, so matching the first three letters is not enough. A version call that
// fails with 33 gives no words either.
INSTANTIATE_TEST_SUITE_P(
    Table, CodeWords,
    testing::Values(words_case{"DefaultVersion", "[CO2]\n", true},
                    words_case{"OwnVersion", "[device]\nversion = SIM 1.2.0\n", true},
                    words_case{"AnotherLibrarys", "[device]\nversion = TQ 2.0.0\n", false},
                    words_case{"OnlyLikeItsOwn", "[device]\nversion = SIMPLE 2\n", false},
                    words_case{"NoVersion", "[device]\nversion_status = 33\n", false},
                    words_case{"Recorded", "", false}),
    [](const testing::TestParamInfo<words_case> &p) { return p.param.name; });
