// Signals at any moment, and nothing lost: across many runs at a 1 ms
// interval, a Ctrl+C may come during the start-up, while readings flow,
// during the shutdown or during the wait for Enter. Every run must end by
// itself, every line must come out whole, and every reading the library
// delivered must have been printed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "transcript.h"
#include "unknown_kind.h"

namespace {

using namespace e2e;

// All seven kinds, and one the program does not know, whose raw dump is
// printed in several pieces: the case the stream lock is there for.
const std::string all_kinds_ini = "[setting]\ndebug_level = 2\n[monitor]\ninterval = 1\n"
                                  "auto_scan = 1\ncheck_status = 1\n";
const std::string all_kinds_device =
    "[HCHO]\n[PM]\n[CO2]\n[CO]\n[O3]\n[TVOC]\n[TH]\n"
    "[kind " TARQ_UNKNOWN_KIND_HEX "]\ndata = 01 02 0A\ndata2 = FF EE\n";
const std::string no_sensor_ini = "[setting]\ndebug_level = 2\n[monitor]\ninterval = 1\n";

// The lines the program can print. A line cut by another, or two lines run
// together, matches none of them.
const std::regex whole_line(
    "|=+|-+|Config|\\[(setting|monitor|sensor)\\]|[a-z_]+ +: -?[0-9]+|[a-z_]+ +: (True|False)"
    "|(HCHO|PM|CO2|CO|O3|TVOC|TH) +: (True|False)"
    "|TARQ[A-Za-z]+\\(\\) (successfully !|failed !( \\(ret=-?[0-9]+\\))?)|LIB ver: .*"
    "|(HCHO|PM|CO2|CO|O3|TVOC|TH) +: (Found|Not Found)|\\[[A-Z0-9]+ sensor information\\]"
    "|(PID|FW version|SN|Status) +: .*|Exit the program \\.\\.\\."
    "|(HCHO|PM2\\.5|PM10|TEMP|RH) +\\[ unit: [0-9.]+ +(ppm|ug/m\\^3|C|%) \\] : -?[0-9]+ *"
    "|(CO2|CO|O3|TVOC) +\\[ unit: [0-9.]+ +ppm \\] : [0-9]+ * \\(status: [0-9]+\\)"
    "|name: -?[0-9]+, buf:( \\[[0-9A-F]{2}\\])*");
// The second line of a raw dump, valid only right after its first.
const std::regex dump_bytes("( \\[[0-9A-F]{2}\\])*");

struct line_report {
    bool whole = true;
    std::string first_bad;
    std::map<std::string, size_t> readings; // by the library's kind, "0x01" ...
};

// The first reading line of each kind begins so.
struct first_line {
    const char *begins;
    uint32_t kind;
};
constexpr first_line first_lines[] = {
    {"HCHO ", SENSOR_HCHO}, {"PM2.5", SENSOR_PM},   {"CO2  ", SENSOR_CO2}, {"CO   ", SENSOR_CO},
    {"O3   ", SENSOR_O3},   {"TVOC ", SENSOR_TVOC}, {"TEMP ", SENSOR_TH}};
static_assert(table_order::one_per_kind(first_lines, [](const first_line &l, const sensor_kind &k) {
    return l.kind == k.kind && table_order::begins_with_word(
                                   l.begins, quantity_units[static_cast<int>(k.first)].name, true);
}));

// Checks every line, and counts the readings by kind: the second line of a
// PM or TH reading must follow its first at once.
line_report read_lines(const std::string &out) {
    static const std::map<std::string, std::string> kind_of = [] {
        std::map<std::string, std::string> by_line;
        for (const first_line &l : first_lines) {
            by_line[l.begins] = mask_text(l.kind);
        }
        return by_line;
    }();
    line_report report;
    std::istringstream lines(out);
    std::string line;
    std::string expect_next; // "PM10" or "RH" after the first line of a pair
    const auto fail = [&](const std::string &why) {
        if (report.whole) {
            report.whole = false;
            report.first_bad = why + ": [" + line + "]";
        }
    };
    while (std::getline(lines, line)) {
        if (expect_next == "dump bytes") {
            if (!std::regex_match(line, dump_bytes)) {
                fail("a dump's second line is missing");
            }
            expect_next.clear();
            continue;
        }
        if (!std::regex_match(line, whole_line)) {
            fail("not a whole line");
        }
        if (!expect_next.empty() && line.rfind(expect_next, 0) != 0) {
            fail("a reading's second line is missing");
        }
        expect_next.clear();
        if (line.rfind("name: ", 0) == 0) {
            const std::string name = line.substr(6, line.find(',') - 6);
            ++report.readings[name == TARQ_UNKNOWN_KIND_DECIMAL ? TARQ_UNKNOWN_KIND_HEX : "0x??"];
            expect_next = "dump bytes";
            continue;
        }
        if (line.find("[ unit:") == std::string::npos) {
            continue;
        }
        const auto kind = kind_of.find(line.substr(0, 5));
        if (kind != kind_of.end()) {
            ++report.readings[kind->second];
        }
        expect_next = line.rfind("PM2.5", 0) == 0 ? "PM10" : line.rfind("TEMP", 0) == 0 ? "RH" : "";
    }
    if (!out.empty() && out.back() != '\n') {
        line = out.substr(out.rfind('\n') + 1);
        fail("the last line is cut");
    }
    return report;
}

// Deliveries the library announced, by kind ("tarqsim: reading 0x04").
std::map<std::string, size_t> announced(const std::string &err) {
    std::map<std::string, size_t> by_kind;
    const std::string mark = "tarqsim: reading ";
    for (size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1)) {
        const size_t kind = at + mark.size();
        ++by_kind[err.substr(kind, err.find('\n', kind) - kind)];
    }
    return by_kind;
}

// The console handler is in place once the process catches SIGINT and
// SIGQUIT (the key prompt is never shown in these runs).
bool handler_registered(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
            const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1));
            return (caught & wanted) == wanted;
        }
    }
    return false;
}

// Waits (at most 30 s: a start-up under a sanitizer on a busy machine may
// take seconds) for the handler.
bool wait_until_registered(program_run &run) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        if (handler_registered(run.pid())) {
            return true;
        }
        if (!run.running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

void wait_for_deliveries(program_run &run, size_t at_least) {
    for (int tries = 0; tries < 2000 && run.running(); ++tries) {
        if (deliveries(run.err()) >= at_least) {
            return;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
}

int number_from_environment(const char *name, int fallback) {
    const char *text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// The sweep's size: at least `floor` runs, which must all complete, then
// more until `budget` has passed since its start. The budget only says when
// to stop drawing: a slow or busy machine runs fewer cases, never fewer
// than the floor, instead of running into the test's time limit. More
// runs: TARQ_SIGNAL_RUNS (the floor), TARQ_SIGNAL_SECONDS (the budget).
struct sweep_size {
    int floor;
    std::chrono::seconds budget;
};

sweep_size sweep_wanted() {
    return {number_from_environment("TARQ_SIGNAL_RUNS", 60),
            std::chrono::seconds(number_from_environment("TARQ_SIGNAL_SECONDS", 60))};
}

enum class moment { start_up, readings_flow, shutdown, wait_for_enter, quit_storm };

const char *name_of(moment m) {
    switch (m) {
    case moment::start_up:
        return "during start-up";
    case moment::readings_flow:
        return "while readings flow";
    case moment::shutdown:
        return "during the shutdown";
    case moment::wait_for_enter:
        return "during the wait for Enter";
    case moment::quit_storm:
        return "after a SIGQUIT storm";
    }
    return "?";
}

TEST(Signals, CtrlCAtAnyMomentEndsCleanly) {
    std::mt19937 random(20261215);
    const moment moments[] = {moment::shutdown, moment::start_up, moment::readings_flow,
                              moment::wait_for_enter, moment::quit_storm};
    // How long the program takes to put its handler in place, as seen in
    // the runs that wait for it: the start-up moments are drawn around it,
    // so that they fall before and after it on any build, sanitized or not.
    // The median of those seen, not the longest: on a loaded machine one
    // slow start would stretch every later run's waits, hundreds of them.
    auto start_up = std::chrono::microseconds(5000);
    std::vector<std::chrono::microseconds> seen_start_ups;
    const auto note_start_up = [&](std::chrono::steady_clock::time_point started) {
        seen_start_ups.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started));
        auto middle =
            seen_start_ups.begin() + static_cast<std::ptrdiff_t>(seen_start_ups.size() / 2);
        std::nth_element(seen_start_ups.begin(), middle, seen_start_ups.end());
        start_up = std::max(std::chrono::microseconds(5000), *middle);
    };
    std::map<std::string, int> outcomes;
    const sweep_size size = sweep_wanted();
    const auto sweep_start = std::chrono::steady_clock::now();
    constexpr int moment_count = static_cast<int>(std::size(moments));
    const auto more_wanted = [&](int runs) {
        // Whole rounds of the moments only, so that each is drawn as often.
        return runs < size.floor || runs % moment_count != 0 ||
               std::chrono::steady_clock::now() - sweep_start < size.budget;
    };
    int i = 0;
    for (; more_wanted(i); ++i) {
        const moment when = moments[i % moment_count];
        const auto delay = std::chrono::microseconds(random() % 1000) * start_up.count() / 1000;
        SCOPED_TRACE(std::string("run ") + std::to_string(i) + ", SIGINT " + name_of(when) +
                     ", after " + std::to_string(delay.count()) + " us");
        const bool monitoring = when != moment::wait_for_enter;
        const auto started = std::chrono::steady_clock::now();
        program_run run(
            {.setup_ini = monitoring ? all_kinds_ini : no_sensor_ini, .device = all_kinds_device});
        switch (when) {
        case moment::start_up:
            std::this_thread::sleep_for(delay * 6 / 5);
            break;
        case moment::wait_for_enter:
            std::this_thread::sleep_for(start_up * 4 / 5 + delay);
            break;
        case moment::readings_flow:
            ASSERT_TRUE(run.wait_for_stderr("tarqsim: TARQInit(1) = 0", milliseconds(30000)))
                << run.err();
            std::this_thread::sleep_for(delay * 4);
            break;
        case moment::shutdown:
            ASSERT_TRUE(wait_until_registered(run));
            note_start_up(started);
            wait_for_deliveries(run, 8);
            run.send_signal(SIGINT);
            std::this_thread::sleep_for(delay / 20); // the second lands mid-shutdown
            run.send_signal(SIGQUIT);
            break;
        case moment::quit_storm:
            ASSERT_TRUE(wait_until_registered(run));
            note_start_up(started);
            for (int q = 0; q < 200; ++q) {
                run.send_signal(SIGQUIT);
            }
            wait_for_deliveries(run, 8);
            break;
        }
        run.send_signal(SIGINT);
        const auto status = run.wait_exit(milliseconds(20000));
        ASSERT_TRUE(status.has_value()) << "hung; stderr:\n" << run.err();
        const std::string err = run.err();
        if (!status->exited) {
            // Only the default action, before the handler was in place:
            // then no shutdown can have begun.
            ASSERT_EQ(status->code, SIGINT);
            EXPECT_EQ(err.find("tarqsim: TARQInit(0)"), std::string::npos) << err;
            ++outcomes["ended by SIGINT's default action"];
            continue;
        }
        ASSERT_EQ(status->code, 0);
        ++outcomes[std::string("exit 0 ") + name_of(when)];
        const std::string out = run.out();
        const line_report lines = read_lines(out);
        EXPECT_TRUE(lines.whole) << lines.first_bad;
        // After a failed set-up, main's own shutdown and Ctrl+C's each print
        // the exit line, unless Ctrl+C came first and ended the process.
        const size_t exit_lines = count(out, exit_line);
        EXPECT_TRUE(exit_lines == 1 || (!monitoring && exit_lines == 2)) << out;
        EXPECT_EQ(count(err, "tarqsim: TARQInit(0)"), exit_lines);
        EXPECT_EQ(count(err, "tarqsim: TARQCloseDevice()"), exit_lines);
        EXPECT_EQ(lines.readings, announced(err)) << "a delivered reading was not printed";
        const size_t stop = err.find("tarqsim: TARQInit(0)");
        ASSERT_NE(stop, std::string::npos) << err;
        const size_t last_reading = err.rfind("tarqsim: reading");
        EXPECT_TRUE(last_reading == std::string::npos || last_reading < stop)
            << "a reading after the stop";
        EXPECT_NE(err.find("tarqsim: TARQCloseDevice()", stop), std::string::npos);
    }
    const auto spent = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - sweep_start);
    std::printf("  %d runs, %d of each moment, in %lld s (at least %d, then until %lld s)\n", i,
                i / moment_count, static_cast<long long>(spent.count()), size.floor,
                static_cast<long long>(size.budget.count()));
    std::printf("  start-up seen (median): %lld us\n", static_cast<long long>(start_up.count()));
    for (const auto &[outcome, times] : outcomes) {
        std::printf("  %4d x %s\n", times, outcome.c_str());
    }
}

// Every reading delivered before the end has its lines, whether standard
// output is a pipe or a file, and whether the run ends by Ctrl+C or by a
// hang-up or terminate signal (which flush what was printed, then end the
// process without the shutdown sequence).
TEST(Signals, NothingIsLostAtTheEnd) {
    for (const bool to_file : {false, true}) {
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(to_file ? "file" : "pipe") + ", signal " +
                         std::to_string(signal_number));
            program_run run({.setup_ini = all_kinds_ini,
                             .device = all_kinds_device,
                             .stdout_to_file = to_file});
            ASSERT_TRUE(wait_until_registered(run));
            wait_for_deliveries(run, 800);
            run.send_signal(signal_number);
            const auto status = run.wait_exit(milliseconds(20000));
            ASSERT_TRUE(status.has_value());
            const bool by_ctrl_c = signal_number == SIGINT;
            EXPECT_TRUE(ended_with(status, by_ctrl_c, by_ctrl_c ? 0 : signal_number));

            const line_report lines = read_lines(run.out());
            EXPECT_TRUE(lines.whole) << lines.first_bad;
            const auto delivered = announced(run.err());
            ASSERT_EQ(delivered.size(), std::size(sensor_kinds) + 1); // and the unknown kind
            for (const auto &[kind, n] : delivered) {
                const size_t printed = lines.readings.count(kind) ? lines.readings.at(kind) : 0;
                if (by_ctrl_c) {
                    EXPECT_EQ(printed, n) << kind;
                } else {
                    // The library announces a reading just before its
                    // callback: one may still be on its way when the end
                    // comes, the rest must all be there.
                    EXPECT_TRUE(printed == n || printed + 1 == n)
                        << kind << ": " << printed << " printed of " << n;
                }
            }
        }
    }
}

} // namespace
