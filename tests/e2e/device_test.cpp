// The whole set-up, run as a user runs it: configuration block, each
// library step and its message, the identity report, then live readings
// until Ctrl+C; or, when a step fails, the shutdown and the wait for Enter.
#include <gtest/gtest.h>
#include <signal.h>

#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "program_run.h"
#include "transcript.h"
#include "unknown_kind.h"

namespace {

using namespace e2e;

std::string identity(const char *kind, const char *pid, const char *fw, const char *sn,
                     int status = -1) {
    std::string text = std::string("\n[") + kind + " sensor information]\n" +
                       succeeded("TARQSensorInfo") + "PID        : " + pid + "\n" +
                       "FW version : " + fw + "\n" + "SN         : " + sn + "\n";
    if (status >= 0) {
        text += "Status     : " + std::to_string(status) + "\n";
    }
    return text + separator;
}

std::string opened(const std::string &version) {
    return succeeded("TARQDebugLevel") + separator + succeeded("TARQOpenDevice") + separator +
           succeeded("TARQShowVer") + "LIB ver: " + version + "\n" + separator;
}

constexpr const char *presence_labels[] = {
    "HCHO : ", "PM   : ", "CO2  : ", "CO   : ", "O3   : ", "TVOC : ", "TH   : "};
static_assert(table_order::names_each_kind(presence_labels));

std::string presence(const std::string &found) { // '1' per kind found, HCHO first
    if (found.size() != std::size(presence_labels)) {
        throw std::invalid_argument("presence \"" + found + "\": one character per kind");
    }
    std::string text = succeeded("TARQQuery");
    for (std::size_t i = 0; i < std::size(presence_labels); ++i) {
        text += std::string(presence_labels[i]) + (found[i] == '1' ? "Found" : "Not Found") + "\n";
    }
    return text + separator;
}

const std::string monitoring = succeeded("TARQInit") + separator;

// Seven sensors with fixed values, so that every reading line is known.
const std::string fixed_device = "[device]\nversion = SIM-E2E 2.0\n"
                                 "[HCHO]\npid = HC-S10\nfw = 1.4.2\nsn = HC2301A0001\nraw = 42\n"
                                 "[PM]\npid = PM-S25\nfw = 2.1.0\nsn = PM2302B0417\n"
                                 "raw = 123\nraw2 = 456\n"
                                 "[CO2]\npid = CD-N40\nfw = 3.0.5\nsn = CD2211C0093\n"
                                 "status = 3\nraw = 415\n"
                                 "[CO]\npid = CO-E12\nfw = 1.2.7\nsn = CO2304D0250\n"
                                 "status = 1\nraw = 7\n"
                                 "[O3]\npid = OZ-E07\nfw = 1.1.3\nsn = OZ2305E0031\n"
                                 "status = 200\nraw = 3\n"
                                 "[TVOC]\npid = VC-M30\nfw = 2.0.1\nsn = VC2209F0188\n"
                                 "status = 0\nraw = 190\n"
                                 "[TH]\nsn = 01AB007F\nraw = 0x6666\nraw2 = 0x8000\n";

struct fixed_identity {
    const char *kind;
    const char *pid; // null for TH, whose serial is its only line
    const char *fw;
    const char *sn;
    int status; // -1: no status line
};

// Each kind's identity report, as fixed_device describes them.
constexpr fixed_identity fixed_sensors[] = {
    {"HCHO", "HC-S10", "1.4.2", "HC2301A0001", -1}, {"PM", "PM-S25", "2.1.0", "PM2302B0417", -1},
    {"CO2", "CD-N40", "3.0.5", "CD2211C0093", 3},   {"CO", "CO-E12", "1.2.7", "CO2304D0250", 1},
    {"O3", "OZ-E07", "1.1.3", "OZ2305E0031", 200},  {"TVOC", "VC-M30", "2.0.1", "VC2209F0188", 0},
    {"TH", nullptr, nullptr, "01AB007F", -1}};
static_assert(table_order::one_per_kind(fixed_sensors,
                                        [](const fixed_identity &f, const sensor_kind &k) {
                                            return table_order::begins_with_word(f.kind, k.name);
                                        }));

const std::string fixed_identities = [] {
    std::string text;
    for (const fixed_identity &f : fixed_sensors) {
        text += f.pid != nullptr
                    ? identity(f.kind, f.pid, f.fw, f.sn, f.status)
                    : "\n[" + std::string(f.kind) + " sensor information]\n" +
                          succeeded("TARQSensorInfo") + "SN         : " + f.sn + "\n" + separator;
    }
    return text;
}();

constexpr const char fixed_readings_with_status[] =
    "HCHO  [ unit: 0.01    ppm ] : 42   \n"
    "PM2.5 [ unit: 0.1  ug/m^3 ] : 123  \n"
    "PM10  [ unit: 0.1  ug/m^3 ] : 456  \n"
    "CO2   [ unit: 1       ppm ] : 415   (status: 3)\n"
    "CO    [ unit: 0.1     ppm ] : 7     (status: 1)\n"
    "O3    [ unit: 0.01    ppm ] : 3     (status: 200)\n"
    "TVOC  [ unit: 0.001   ppm ] : 190   (status: 0)\n"
    "TEMP  [ unit: 0.01      C ] : 2500 \n"
    "RH    [ unit: 0.01      % ] : 5650 \n";
static_assert(table_order::lines_name_each_quantity(fixed_readings_with_status));

struct device_case {
    const char *what;
    shown_config config;
    std::string device;
    std::string set_up;   // printed after the configuration block, up to the set-up's end
    std::string readings; // the lines of one cycle; empty: the set-up fails
    size_t calls_per_cycle = 0;
};

const std::vector<device_case> device_cases = {
    {"full path with a scan",
     {.debug_level = 2, .interval = 20, .auto_scan = true, .check_status = true},
     fixed_device,
     opened("SIM-E2E 2.0") + presence("1111111") + fixed_identities + monitoring,
     fixed_readings_with_status,
     7},
    {"configured sensors: no scan, the enables decide",
     {.debug_level = 2, .interval = 20, .enables = "0010001"},
     fixed_device,
     opened("SIM-E2E 2.0") + identity("CO2", "CD-N40", "3.0.5", "CD2211C0093", 3) +
         "\n[TH sensor information]\n" + succeeded("TARQSensorInfo") + "SN         : 01AB007F\n" +
         separator + monitoring,
     "CO2   [ unit: 1       ppm ] : 415  \n"
     "TEMP  [ unit: 0.01      C ] : 2500 \n"
     "RH    [ unit: 0.01      % ] : 5650 \n",
     2},
    {"a refused debug level does not stop the set-up; a failed start does",
     {.debug_level = 2, .interval = 20, .enables = "1000000"},
     "[device]\nversion = V\ndebug_level_status = -9\ninit_status = -6\n"
     "[HCHO]\npid = P\nfw = F\nsn = S\n",
     "TARQDebugLevel() failed ! (ret=-9)\n" + succeeded("TARQOpenDevice") + separator +
         succeeded("TARQShowVer") + "LIB ver: V\n" + separator + identity("HCHO", "P", "F", "S") +
         "TARQInit() failed !\n",
     ""},
    {"a device that does not open",
     {.debug_level = 2, .interval = 20, .auto_scan = true},
     read_file(examples_path() + "/devices/unplugged.ini"),
     succeeded("TARQDebugLevel") + separator + "TARQOpenDevice() failed ! (ret=-1)\n",
     ""},
    {"a failed version query prints no version and no separator",
     {.debug_level = 2, .interval = 20, .enables = "1000000"},
     "[device]\nversion_status = -3\n[HCHO]\npid = P\nfw = F\nsn = S\nraw = 5\n",
     succeeded("TARQDebugLevel") + separator + succeeded("TARQOpenDevice") + separator +
         "TARQShowVer() failed !\n" + identity("HCHO", "P", "F", "S") + monitoring,
     "HCHO  [ unit: 0.01    ppm ] : 5    \n",
     1},
    {"a scan of kinds the program does not know still starts monitoring",
     {.debug_level = 2, .interval = 20, .auto_scan = true, .enables = "1111111"},
     "[device]\nversion = V\n[kind " TARQ_UNKNOWN_KIND_HEX "]\ndata = 01 02 0A\ndata2 = FF\n",
     opened("V") + presence("0000000") + monitoring,
     "name: " TARQ_UNKNOWN_KIND_DECIMAL ", buf: [01] [02] [0A]\n [FF]\n",
     1},
    {"a kind whose identity query fails stays monitored",
     {.debug_level = 2, .interval = 20, .enables = "0011000"},
     "[device]\nversion = V\n[CO2]\npid = P\nfw = F\nsn = S\nstatus = 3\nraw = 415\n"
     "[CO]\ninfo_status = -20\nraw = 7\n",
     opened("V") + identity("CO2", "P", "F", "S", 3) + "\n[CO sensor information]\n" +
         "TARQSensorInfo() failed !\n" + monitoring,
     "CO2   [ unit: 1       ppm ] : 415  \n"
     "CO    [ unit: 0.1     ppm ] : 7    \n",
     2},
    {"a faulty sensor reports errors while the others keep reporting",
     {.debug_level = 2, .interval = 20, .check_status = true, .enables = "0011000"},
     "[device]\nversion = V\n[CO2]\npid = P\nfw = F\nsn = S\nraw = 415\n"
     "[CO]\npid = Q\nfw = G\nsn = T\nstatus = 9\nraw = 7\nerror_every = 3\nerror_code = -7\n",
     opened("V") + identity("CO2", "P", "F", "S", 0) + identity("CO", "Q", "G", "T", 9) +
         monitoring,
     "CO2   [ unit: 1       ppm ] : 415   (status: 0)\n"
     "CO    [ unit: 0.1     ppm ] : 7     (status: 9)\n"
     "CO2   [ unit: 1       ppm ] : 415   (status: 0)\n"
     "CO    [ unit: 0.1     ppm ] : 7     (status: 9)\n"
     "CO2   [ unit: 1       ppm ] : 415   (status: 0)\n"
     "error_code: -7, name: 8\n",
     6},
};

// True when text is made of whole lines of cycle, cycle after cycle,
// with at least one whole cycle.
bool repeats(const std::string &text, const std::string &cycle) {
    if (text.size() < cycle.size() || (!text.empty() && text.back() != '\n')) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != cycle[i % cycle.size()]) {
            return false;
        }
    }
    return true;
}

TEST(DeviceSetUp, TranscriptsMatchLineForLine) {
    for (const device_case &c : device_cases) {
        SCOPED_TRACE(c.what);
        program_run run({.setup_ini = ini_text(c.config), .device = c.device});
        const std::string expected_start = config_block(c.config) + c.set_up;
        if (c.readings.empty()) {
            run.close_input(); // the wait for Enter ends at once
            EXPECT_TRUE(ended_with(run.wait_exit(), true, 0));
            EXPECT_EQ(run.out(), expected_start + exit_line);
            continue;
        }
        // Three whole cycles, then Ctrl+C.
        for (int tries = 0; deliveries(run.err()) < 3 * c.calls_per_cycle; ++tries) {
            ASSERT_LT(tries, 1000) << run.err();
            ASSERT_TRUE(run.running());
            std::this_thread::sleep_for(milliseconds(10));
        }
        run.send_signal(SIGINT);
        EXPECT_TRUE(ended_with(run.wait_exit(), true, 0));
        const std::string out = run.out();
        ASSERT_EQ(out.substr(0, expected_start.size()), expected_start);
        std::string body = out.substr(expected_start.size());
        EXPECT_EQ(count(body, exit_line), 1u);
        body.erase(body.find(exit_line), exit_line.size());
        EXPECT_TRUE(repeats(body, c.readings)) << body;
    }
}

// Every shipped description gives the outcome its comment promises.
TEST(DeviceSetUp, ShippedDescriptionsWork) {
    const struct {
        const char *file;
        const char *shows;
    } shipped[] = {
        {"all-sensors.ini", "TH   : Found\n"},
        {"two-sensors.ini", "CO2  : Found\nCO   : Not Found\n"},
        {"unplugged.ini", "TARQOpenDevice() failed ! (ret=-1)\n"},
        {"faulty-sensor.ini", "error_code: -7, name: 8\n"},
        {"unknown-kind.ini", "name: " TARQ_UNKNOWN_KIND_DECIMAL ", buf: [01] [02] [0A]\n [FF]\n"},
    };
    for (const auto &s : shipped) {
        SCOPED_TRACE(s.file);
        program_run run(
            {.setup_ini = ini_text(
                 {.debug_level = 2, .interval = 10, .auto_scan = true, .check_status = true}),
             .device = read_file(examples_path() + "/devices/" + s.file)});
        ASSERT_TRUE(run.wait_for_stderr("tarqsim: TARQOpenDevice() = "));
        if (run.wait_for_stderr("tarqsim: TARQOpenDevice() = 0", milliseconds(0))) {
            ASSERT_TRUE(run.wait_for_stderr("tarqsim: TARQInit(1) = 0"));
            for (int tries = 0; deliveries(run.err()) < 30; ++tries) {
                ASSERT_LT(tries, 1000);
                std::this_thread::sleep_for(milliseconds(10));
            }
            run.send_signal(SIGINT);
        } else {
            run.close_input();
        }
        EXPECT_TRUE(ended_with(run.wait_exit(), true, 0));
        EXPECT_NE(run.out().find(s.shows), std::string::npos) << run.out();
    }
}

// Another build of the library takes the place of ours without rebuilding
// the program. It also answers what a description cannot: an identity query
// that succeeds without filling the record, which then still shows what the
// previous kind's query left in it.
TEST(DeviceSetUp, ReplacementLibraryFromTheLibraryPath) {
    const shown_config config{.auto_scan = true};
    program_run run({.setup_ini = ini_text(config),
                     .environment = {std::string("LD_LIBRARY_PATH=") + REPLACEMENT_LIBRARY_DIR}});
    run.close_input();
    EXPECT_TRUE(ended_with(run.wait_exit(), true, 0));
    EXPECT_EQ(run.out(), config_block(config) + opened("REPLACEMENT 9") + presence("1100000") +
                             identity("HCHO", "HC-R1", "0.0.9", "R-HCHO-0001") +
                             identity("PM", "HC-R1", "0.0.9", "R-HCHO-0001") +
                             "TARQInit() failed !\n" + exit_line);
    EXPECT_EQ(run.err().find("replacement: TARQCloseDevice"),
              run.err().rfind("replacement: TARQCloseDevice"));
    EXPECT_NE(run.err().find("replacement: TARQInit(0)"), std::string::npos) << run.err();
}

// A Ctrl+C that the system delivers to a thread of the library's still
// reaches the program's stop routine.
TEST(DeviceSetUp, CtrlCTakenByALibraryThreadStillShutsDown) {
    const shown_config config{.auto_scan = true};
    program_run run({.setup_ini = ini_text(config),
                     .environment = {std::string("LD_LIBRARY_PATH=") + REPLACEMENT_LIBRARY_DIR}});
    ASSERT_TRUE(run.wait_for_stderr("replacement: TARQCloseDevice")) << run.err();
    run.send_signal(SIGINT);
    EXPECT_TRUE(ended_with(run.wait_exit(), true, 0));
    EXPECT_EQ(count(run.out(), exit_line), 2u) << run.out();
    EXPECT_EQ(count(run.err(), "replacement: TARQCloseDevice"), 2u);
}

} // namespace
