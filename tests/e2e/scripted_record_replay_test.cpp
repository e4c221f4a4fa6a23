// The recorder in front of a scripted library that behaves as the
// simulated device never does (tests/e2e/scripted/): the program prints the
// same with and without the recorder, and the replay of what it wrote
// prints the same again, byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "recorded_runs.h"
#include "trace_parser.h"
#include "transcript.h"
#include "unknown_kind.h"

namespace {

using namespace e2e;

const std::string scripted_library = std::string(SCRIPTED_LIBRARY_DIR) + "/libtarq.so.1";

struct scripted_case {
    const char *scenario;
    shown_config config;
    const char *shown;                      // a line the run must print
    const char *recorded_version = nullptr; // the version text the trace must hold
};

void PrintTo(const scripted_case &c, std::ostream *out) {
    *out << c.scenario;
}

const scripted_case cases[] = {
    // The scan fails and still fills the mask, which the program uses; the
    // version and an identity fail with their data filled in.
    {"data-with-failures",
     {.debug_level = 2, .interval = 50, .auto_scan = true, .check_status = true},
     "TH   : Found\n"},
    // All 16 bytes of text and no NUL: the program shows 15, the trace keeps 16.
    {"full-version",
     {.debug_level = 2, .interval = 50, .auto_scan = true},
     "LIB ver: SIXTEEN-BYTES-V\n",
     "SIXTEEN-BYTES-V1"},
    // An interval the simulated device refuses, accepted by this library.
    {"odd-arguments",
     {.debug_level = 2, .interval = 0, .auto_scan = true},
     "TARQInit() successfully !\n"},
    // NULL readings, a negative length, an empty second area, 100 000 bytes.
    {"odd-areas",
     {.debug_level = 2, .interval = 50, .auto_scan = true, .check_status = true},
     "name: " TARQ_UNKNOWN_KIND_DECIMAL ", buf: [AB]\n"},
};

// Lets the scripted library deliver all its readings, then presses Ctrl+C.
void run_to_the_end(program_run &run) {
    ASSERT_TRUE(run.wait_for_stderr("scripted: all readings delivered\n", milliseconds(20000)))
        << run.err();
    run.send_signal(SIGINT);
    ASSERT_TRUE(ended_with(run.wait_exit(), true, 0)) << run.err();
}

// Lets the replay deliver as many callbacks as were recorded, then presses
// Ctrl+C.
void replay_to_the_end(program_run &run, std::size_t callbacks) {
    ctrl_c_after_deliveries(run, callbacks, milliseconds(200));
}

class ScriptedLibrary : public testing::TestWithParam<scripted_case> {};

TEST_P(ScriptedLibrary, RecordedRunPrintsAsItsLibraryAndItsReplayPrintsTheSame) {
    const scripted_case &c = GetParam();
    const std::string scenario = std::string("TARQ_SCRIPTED=") + c.scenario;
    program_run direct(
        {.setup_ini = ini_text(c.config),
         .environment = {"LD_LIBRARY_PATH=" + std::string(SCRIPTED_LIBRARY_DIR), scenario}});
    run_to_the_end(direct);
    EXPECT_NE(direct.out().find(c.shown), std::string::npos) << direct.out();

    program_run recorded({.setup_ini = ini_text(c.config),
                          .environment = {std::string("LD_LIBRARY_PATH=") + RECORDER_DIR,
                                          "TARQ_RECORD_LIBRARY=" + scripted_library,
                                          "TARQ_RECORD_TRACE=run.trace", scenario, no_leak_check}});
    run_to_the_end(recorded);
    EXPECT_EQ(recorded.out(), direct.out());
    EXPECT_EQ(recorded.err(), direct.err());

    const std::string trace = recorded.folder() + "/run.trace";
    const tarqtrace::trace_recording recording = parsed_trace(trace);
    const tarqtrace::recorded_session *session = tarqtrace::first_session(recording);
    ASSERT_NE(session, nullptr);
    if (c.recorded_version != nullptr) {
        ASSERT_TRUE(recording.version_answer.has_value());
        EXPECT_EQ(recording.version_answer->text, c.recorded_version);
    }
    program_run replayed(
        {.setup_ini = ini_text(c.config), .device = "[device]\ntrace = " + trace + "\n"});
    replay_to_the_end(replayed, session->callbacks.size());
    EXPECT_EQ(replayed.out(), recorded.out());
}

INSTANTIATE_TEST_SUITE_P(RecordReplay, ScriptedLibrary, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<scripted_case> &row) {
                             std::string name = row.param.scenario;
                             std::erase(name, '-');
                             return name;
                         });

// A second start while monitoring runs is refused: the running session's
// readings still reach its own callback, and the trace files them under it,
// timed from its own start.
TEST(RecordReplay, ARefusedSecondStartLeavesTheRunningSessionAlone) {
    program_run client({.environment = {std::string("LD_LIBRARY_PATH=") + RECORDER_DIR,
                                        "TARQ_RECORD_LIBRARY=" + scripted_library,
                                        "TARQ_RECORD_TRACE=run.trace", no_leak_check},
                        .program = SECOND_START_CLIENT});
    ASSERT_TRUE(ended_with(client.wait_exit(milliseconds(20000)), true, 0)) << client.err();
    EXPECT_EQ(client.out(), "first=0 second=-3 first_readings=5 second_readings=0\n");

    const tarqtrace::trace_recording trace = parsed_trace(client.folder() + "/run.trace");
    ASSERT_EQ(trace.sessions.size(), 2u);
    EXPECT_EQ(trace.sessions[0].init_status, 0);
    EXPECT_EQ(trace.sessions[1].init_status, -3);
    EXPECT_TRUE(trace.sessions[1].callbacks.empty());
    const std::vector<tarqtrace::recorded_callback> &callbacks = trace.sessions[0].callbacks;
    ASSERT_EQ(callbacks.size(), 5u);
    // One every 20 ms from the first start: the fifth at about 100 ms, far
    // below the time since the refused start would give it.
    for (std::size_t i = 1; i < callbacks.size(); ++i) {
        EXPECT_GT(callbacks[i].offset_us, callbacks[i - 1].offset_us);
    }
    EXPECT_GE(callbacks.back().offset_us, 100000);
}

// How many readings each session of the scripted library handed over, in
// the order the sessions ended.
std::vector<int> readings_delivered(const std::string &err) {
    std::vector<int> delivered;
    const std::string said = "scripted: a session ended after ";
    for (std::size_t at = err.find(said); at != std::string::npos; at = err.find(said, at + 1)) {
        delivered.push_back(std::stoi(err.substr(at + said.size())));
    }
    return delivered;
}

// A library whose stop returns before its thread has handed over its last
// reading, started again at once: that reading still reaches the first
// session's callback, not the second's, and the trace stays readable, every
// reading in it.
TEST(RecordReplay, AReadingLateAfterAStopReachesItsOwnSessionsCallback) {
    program_run client(
        {.environment = {std::string("LD_LIBRARY_PATH=") + RECORDER_DIR,
                         "TARQ_RECORD_LIBRARY=" + scripted_library, "TARQ_RECORD_TRACE=run.trace",
                         "TARQ_SCRIPTED=stop-without-waiting"},
         .program = RESTART_CLIENT});
    ASSERT_TRUE(ended_with(client.wait_exit(milliseconds(20000)), true, 0)) << client.err();
    const std::vector<int> delivered = readings_delivered(client.err());
    ASSERT_EQ(delivered.size(), 2u) << client.err();
    EXPECT_EQ(client.out(), "first=0 second=0 first_readings=" + std::to_string(delivered[0]) +
                                " second_readings=" + std::to_string(delivered[1]) + "\n");

    const tarqtrace::trace_recording trace = parsed_trace(client.folder() + "/run.trace");
    ASSERT_EQ(trace.sessions.size(), 2u);
    EXPECT_EQ(trace.sessions[0].init_status, 0);
    EXPECT_EQ(trace.sessions[1].init_status, 0);
    EXPECT_EQ(trace.sessions[0].callbacks.size() + trace.sessions[1].callbacks.size(),
              static_cast<std::size_t>(delivered[0] + delivered[1]));
}

} // namespace
