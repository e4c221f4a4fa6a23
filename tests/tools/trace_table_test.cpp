// The trace as a table: the shipped trace's CSV against what the program
// prints when it replays that trace, value by value.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <sstream>

#include "program_run.h"
#include "table_order.h"
#include "trace_table.h"
#include "transcript.h"
#include "unknown_kind.h"
#include "utc_text.h"

namespace {

using namespace e2e;

const std::string shipped_trace = examples_path() + "/devices/recorded.trace";

// A text that does not parse is recorded as a failure but does not stop the test; the caller goes
// on with whatever was read.
tarqtrace::trace_recording parsed(const std::string &text) {
    tarqtrace::trace_recording trace;
    std::string error;
    EXPECT_TRUE(tarqtrace::parse_trace(text, "t.trace", trace, error)) << error;
    return trace;
}

std::size_t column(const reading_table &table, const std::string &name) {
    for (std::size_t i = 0; i < table.header.size(); ++i) {
        if (table.header[i] == name) {
            return i;
        }
    }
    // Returning index 0 afterwards lets the caller's row access go on; the failure recorded here
    // is what makes the test fail.
    ADD_FAILURE() << "no column " << name;
    return 0;
}

// -5 keeps its sign although its whole part is 0. The second time is 00:00:00.249999 and must
// print as .249: the digits below a millisecond are cut off, not rounded.
TEST(TraceTable, WritesFixedPointValuesAndUtcTimes) {
    EXPECT_EQ(fixed_point(2247, 2), "22.47");
    EXPECT_EQ(fixed_point(-4500, 2), "-45.00");
    EXPECT_EQ(fixed_point(-5, 2), "-0.05");
    EXPECT_EQ(fixed_point(767, 0), "767");
    EXPECT_EQ(fixed_point(199, 3), "0.199");
    EXPECT_EQ(fixed_point(65535, 1), "6553.5");
    EXPECT_EQ(tarqtrace::utc_text(1769903998250000LL, 3), "2026-01-31T23:59:58.250Z");
    EXPECT_EQ(tarqtrace::utc_text(1769903998250000LL + 1999999, 3), "2026-02-01T00:00:00.249Z");
}

// A round is a run of kinds in kind-bit order; readings the program dumps
// raw, and error reports, get columns of their own.
TEST(TraceTable, OneRowPerRoundWithRawBytesAndErrorsApart) {
    // Times add up start, monitor line and offset: 0.5 s + 0.1 s gives 12:00:00.600. The first
    // 0x40 report has two bytes rather than four, so it goes to the raw column. In the second
    // round 6666 is 26214 * 17500 / 65535 - 4500 = 2500, shown as 25.00, and 8000 is 32768 * 12500
    // / 65535 - 600 = 5650, shown as 56.50. The last report has no reading, and its row holds the
    // time alone.
    reading_table t =
        tabulate(parsed("tarq-trace,1\nstart,2026-01-31T12:00:00Z\nmonitor,500000,100," +
                        mask_text(0x44 | unknown_kind) +
                        ",0\ncall,500001,TARQInit,0,1\n"
                        "callback,100000,0x04,0,1,2,0100,0,-\n"
                        "callback,100001,0x40,0,0,2,6666,0,-\n"
                        "callback,200000,0x04,-7,0,0,-,0,-\n"
                        "callback,200001,0x40,0,0,4,66668000,0,-\n"
                        "callback,200002," TARQ_UNKNOWN_KIND_HEX ",0,0,1,AB,0,-\n"
                        "callback,300000," TARQ_UNKNOWN_KIND_HEX ",0,-\n"));
    EXPECT_EQ(t.header, (std::vector<std::string>{"time (UTC)", "CO2 (ppm)", "CO2 status",
                                                  "Temperature (\u00b0C)", "RH (%)", "TH bytes",
                                                  TARQ_UNKNOWN_KIND_HEX " bytes", "CO2 error"}));
    EXPECT_EQ(to_csv(t), "time (UTC),CO2 (ppm),CO2 status,Temperature (\u00b0C),RH (%),TH "
                         "bytes," TARQ_UNKNOWN_KIND_HEX " bytes,CO2 error\n"
                         "2026-01-31T12:00:00.600Z,256,1,,,6666,,\n"
                         "2026-01-31T12:00:00.700Z,,,25.00,56.50,,AB,-7\n"
                         "2026-01-31T12:00:00.800Z,,,,,,,\n");
}

// Scored by the index: hourly PM readings whose NowCast is worked by hand
// (hour 0: 10.0, hour 1: 20.0, hour 2: 15.0 ug/m3 PM2.5; w = 0.5), PM10
// steady at 40; hours since the trace's start, provisional throughout.
TEST(TraceTable, AqiColumnsScoreEachRoundFromTheTracesOffsets) {
    // 0064 is 100 tenths, 10.0, and 0190 is 40.0. The callbacks lie 3600000000 us apart, one per
    // hour. With weights 1, 0.5 and 0.25 the second NowCast is (20 + 5) / 1.5 = 16.6 and the third
    // (15 + 10 + 2.5) / 1.75 = 15.7, both cut to one decimal, which score 65 and 63.
    const std::string trace = "tarq-trace,1\nstart,2026-01-31T12:00:00Z\n"
                              "monitor,0,1000,0x02,0\ncall,1,TARQInit,0,1\n"
                              "callback,1000000,0x02,0,0,2,0064,2,0190\n"
                              "callback,3601000000,0x02,0,0,2,00C8,2,0190\n"
                              "callback,7201000000,0x02,0,0,2,0096,2,0190\n";
    EXPECT_EQ(to_csv(tabulate(parsed(trace), true)),
              "time (UTC),PM2.5 (\u00b5g/m\u00b3),PM10 (\u00b5g/m\u00b3),"
              "PM2.5 AQI,PM2.5 AQI hours,PM2.5 AQI provisional,"
              "PM10 AQI,PM10 AQI hours,PM10 AQI provisional,AQI,AQI pollutant,AQI provisional\n"
              "2026-01-31T12:00:01.000Z,10.0,40.0,53,1,yes,37,1,yes,53,pm2_5,yes\n"
              "2026-01-31T13:00:01.000Z,20.0,40.0,65,2,yes,37,2,yes,65,pm2_5,yes\n"
              "2026-01-31T14:00:01.000Z,15.0,40.0,63,3,yes,37,3,yes,63,pm2_5,yes\n");
    // Without the option the table is as before.
    EXPECT_EQ(tabulate(parsed(trace)).header.size(), 3u);
}

// A second session's offsets start again from its monitor line: its hours
// still count from the trace's start (hour 0: 10.0, hour 1: 20.0 ug/m3
// PM2.5, each in a session of its own, as above), not from the session's.
TEST(TraceTable, AqiHoursOfALaterSessionCountFromTheTracesStart) {
    // The second callback's offset is 1000000 again; with its monitor line at 3600000000 it lies
    // at 3601 s of the trace, the same moment as in the test above. Counted from its session it
    // would fall into hour 0 with the first, and the hours column would not reach 2.
    const std::string trace = "tarq-trace,1\nstart,2026-01-31T12:00:00Z\n"
                              "monitor,0,1000,0x02,0\ncall,1,TARQInit,0,1\n"
                              "callback,1000000,0x02,0,0,2,0064,2,0190\n"
                              "call,2000000,TARQInit,0,0\n"
                              "monitor,3600000000,1000,0x02,0\ncall,3600000001,TARQInit,0,1\n"
                              "callback,1000000,0x02,0,0,2,00C8,2,0190\n";
    const tarqtrace::trace_recording read = parsed(trace);
    ASSERT_EQ(read.sessions.size(), 2u);
    EXPECT_EQ(to_csv(tabulate(read, true)),
              "time (UTC),PM2.5 (\u00b5g/m\u00b3),PM10 (\u00b5g/m\u00b3),"
              "PM2.5 AQI,PM2.5 AQI hours,PM2.5 AQI provisional,"
              "PM10 AQI,PM10 AQI hours,PM10 AQI provisional,AQI,AQI pollutant,AQI provisional\n"
              "2026-01-31T12:00:01.000Z,10.0,40.0,53,1,yes,37,1,yes,53,pm2_5,yes\n"
              "2026-01-31T13:00:01.000Z,20.0,40.0,65,2,yes,37,2,yes,65,pm2_5,yes\n");
}

// A raw dump's cell: the first area's bytes, and a blank and the second's
// only when the second has bytes (NULL, present but empty, with bytes).
TEST(TraceTable, RawBytesGetABlankOnlyBeforeASecondAreaWithBytes) {
    // The four reports have a NULL second area (-), an empty one, one of two bytes, and an empty
    // first area with a second of one byte. The last gives a cell that begins with the blank,
    // which keeps CD from being taken for first-area bytes.
    reading_table t = tabulate(parsed("tarq-trace,1\nstart,2026-01-31T12:00:00Z\n"
                                      "monitor,0,100," TARQ_UNKNOWN_KIND_HEX ",0\n"
                                      "call,1,TARQInit,0,1\n"
                                      "callback,100000," TARQ_UNKNOWN_KIND_HEX ",0,0,1,AB,0,-\n"
                                      "callback,200000," TARQ_UNKNOWN_KIND_HEX ",0,0,1,AB,0,\n"
                                      "callback,300000," TARQ_UNKNOWN_KIND_HEX ",0,0,1,AB,2,CDEF\n"
                                      "callback,400000," TARQ_UNKNOWN_KIND_HEX ",0,0,0,,1,CD\n"));
    EXPECT_EQ(to_csv(t), "time (UTC)," TARQ_UNKNOWN_KIND_HEX " bytes\n"
                         "2026-01-31T12:00:00.100Z,AB\n"
                         "2026-01-31T12:00:00.200Z,AB\n"
                         "2026-01-31T12:00:00.300Z,AB CDEF\n"
                         "2026-01-31T12:00:00.400Z, CD\n");
}

// What the program printed for each round: label -> printed integer, and
// the status bytes and error codes by kind name.
struct printed_round {
    std::map<std::string, int> values;
    std::map<std::string, int> status;
    // The key is the text after "name: " as printed, so CO's error is found under "8".
    std::map<std::string, int> errors;
};

// Each quantity: its label on the program's reading lines, its column.
struct printed_quantity {
    const char *label;
    const char *column;
    int decimals;
};
constexpr printed_quantity quantities[] = {
    {"HCHO", "HCHO (ppm)", 2},
    {"PM2.5", "PM2.5 (\u00b5g/m\u00b3)", 1},
    {"PM10", "PM10 (\u00b5g/m\u00b3)", 1},
    {"CO2", "CO2 (ppm)", 0},
    {"CO", "CO (ppm)", 1},
    {"O3", "O3 (ppm)", 2},
    {"TVOC", "TVOC (ppm)", 3},
    {"TEMP", "Temperature (\u00b0C)", 2},
    {"RH", "RH (%)", 2},
};
// Compares the rows with the quantity_unit entries while compiling: label, column title and
// decimals have to agree, so a mismatch breaks the build before any test runs.
static_assert(table_order::one_per_quantity(quantities, [](const printed_quantity &p,
                                                           const quantity_unit &q) {
    return table_order::begins_with_word(p.label, q.name, true) &&
           table_order::begins_with_word(p.column, q.title) && p.decimals == q.decimals;
}));

std::vector<printed_round> printed_rounds(const std::string &out) {
    std::vector<printed_round> rounds;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // An HCHO line opens a round, so HCHO has to come first in each; a round without it would
        // be merged into the one before.
        if (line.rfind("HCHO  [", 0) == 0) {
            rounds.emplace_back();
        }
        if (rounds.empty()) {
            continue;
        }
        std::string label = line.substr(0, line.find(' '));
        std::size_t colon = line.find("] : ");
        if (colon != std::string::npos) {
            // stoi stops at the first character that cannot continue the number, so a unit or
            // status after it does no harm; 4 is the length of "] : ".
            rounds.back().values[label] = std::stoi(line.substr(colon + 4));
            std::size_t status = line.find("(status: ");
            if (status != std::string::npos) {
                rounds.back().status[label] = std::stoi(line.substr(status + 9));
            }
        } else if (line.rfind("error_code: ", 0) == 0) {
            // The kind runs to the end of the line and stays text; 6 and 12 skip the words "name:
            // " and "error_code: ".
            std::size_t name = line.find("name: ");
            rounds.back().errors[line.substr(name + 6)] = std::stoi(line.substr(12));
        }
    }
    return rounds;
}

TEST(TraceTable, ShippedTraceMatchesWhatTheProgramPrintsForIt) {
    const std::string text = read_file(shipped_trace);
    reading_table table = tabulate(parsed(text));
    EXPECT_EQ(to_csv(table).substr(0, to_csv(table).find('\n')),
              "time (UTC),HCHO (ppm),PM2.5 (\u00b5g/m\u00b3),PM10 (\u00b5g/m\u00b3),CO2 (ppm),"
              "CO2 status,CO (ppm),CO status,O3 (ppm),O3 status,TVOC (ppm),TVOC status,"
              "Temperature (\u00b0C),RH (%)," TARQ_UNKNOWN_KIND_HEX " bytes,CO error");
    // Counts the HCHO reports without error, one per round in this trace, so the number of rows is
    // checked against the file's text and not against the parser's own result.
    const std::size_t rounds = count(text, ",0x01,0,");
    ASSERT_EQ(table.rows.size(), rounds);
    ASSERT_GE(rounds, 5u);
    EXPECT_EQ(table.rows[0][column(table, "Temperature (\u00b0C)")], "22.47");

    // The program replays the same trace, fast.
    program_run run(
        {.setup_ini = ini_text({.debug_level = 2, .auto_scan = true, .check_status = true}),
         .device = "[device]\ntrace = " + shipped_trace + "\ntrace_speed = 50\n"});
    // Waits until the program has reported as many deliveries as the trace has callbacks; 2000
    // tries of 5 ms allow at least 10 seconds, and a program that ends early fails at once.
    // Stopping sooner could leave out the last rounds.
    for (int tries = 0; deliveries(run.err()) < count(text, "\ncallback,"); ++tries) {
        ASSERT_LT(tries, 2000) << run.err();
        ASSERT_TRUE(run.running());
        std::this_thread::sleep_for(milliseconds(5));
    }
    run.send_signal(SIGINT);
    ASSERT_TRUE(ended_with(run.wait_exit(), true, 0));
    std::vector<printed_round> printed = printed_rounds(run.out());
    ASSERT_EQ(printed.size(), rounds);

    std::size_t errors = 0;
    for (std::size_t r = 0; r < rounds; ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        const std::vector<std::string> &row = table.rows[r];
        for (const auto &q : quantities) {
            auto value = printed[r].values.find(q.label);
            // A quantity the program did not print in this round has to be an empty cell, not a 0.
            EXPECT_EQ(row[column(table, q.column)], value == printed[r].values.end()
                                                        ? ""
                                                        : fixed_point(value->second, q.decimals))
                << q.label;
        }
        for (const char *kind : {"CO2", "CO", "O3", "TVOC"}) {
            auto status = printed[r].status.find(kind);
            EXPECT_EQ(row[column(table, std::string(kind) + " status")],
                      status == printed[r].status.end() ? "" : std::to_string(status->second));
        }
        auto co_error = printed[r].errors.find("8");
        EXPECT_EQ(row[column(table, "CO error")],
                  co_error == printed[r].errors.end() ? "" : std::to_string(co_error->second));
        // Adds 1 for a round with a CO error; the check after the loop makes sure the error column
        // was compared with a real code at least once.
        errors += co_error != printed[r].errors.end();
        EXPECT_EQ(row[column(table, TARQ_UNKNOWN_KIND_HEX " bytes")], "01020A FF");
    }
    EXPECT_GT(errors, 0u);
}

} // namespace
