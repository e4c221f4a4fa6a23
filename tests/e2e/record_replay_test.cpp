// The recorder in front of the stand-in library, and the replay
// of what it wrote: the program cannot tell either from the device itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "program_run.h"
#include "recorded_runs.h"
#include "trace_parser.h"
#include "transcript.h"
#include "unknown_kind.h"

namespace {

using namespace e2e;

const std::string recorder_env = std::string("LD_LIBRARY_PATH=") + RECORDER_DIR;
const std::string library_env = std::string("TARQ_RECORD_LIBRARY=") + STANDIN_LIBRARY;

// Every kind, a sensor that fails its identity query and reports errors, and
// a kind the program does not know.
const std::string mixed_device = "[device]\nversion = SIM-REC 1\n"
                                 "[HCHO]\n[PM]\n[CO2]\nstatus = 2\n"
                                 "[CO]\ninfo_status = -20\nerror_every = 3\nerror_code = -7\n"
                                 "[O3]\n[TVOC]\n[TH]\n"
                                 "[kind " TARQ_UNKNOWN_KIND_HEX "]\ndata = 01 02 0A\ndata2 = FF\n";
constexpr std::size_t per_round = 8;
constexpr int interval_ms = 250;

const shown_config scan_with_status{
    .debug_level = 2, .interval = interval_ms, .auto_scan = true, .check_status = true};

std::vector<std::string> recording(const std::string &trace) {
    return {recorder_env, library_env, "TARQ_RECORD_TRACE=" + trace, no_leak_check};
}

// Lets rounds of readings go by, then presses Ctrl+C halfway between two
// rounds, so that the exit line falls after the last reading printed.
void run_rounds(program_run &run, std::size_t callbacks) {
    ctrl_c_after_deliveries(run, callbacks, milliseconds(interval_ms / 2));
}

std::vector<tarqtrace::recorded_callback> played(const tarqtrace::trace_recording &trace) {
    const tarqtrace::recorded_session *session = tarqtrace::first_session(trace);
    return session != nullptr ? session->callbacks : std::vector<tarqtrace::recorded_callback>{};
}

TEST(RecordReplay, ReplayPrintsWhatTheRecordedRunPrinted) {
    program_run recorded({.setup_ini = ini_text(scan_with_status),
                          .device = mixed_device,
                          .environment = recording("run.trace")});
    run_rounds(recorded, 3 * per_round);
    const std::string trace_path = recorded.folder() + "/run.trace";
    const auto original = played(parsed_trace(trace_path));
    ASSERT_GE(original.size(), 3 * per_round);

    // The replay is recorded too, to see when its callbacks came.
    program_run replayed({.setup_ini = ini_text(scan_with_status),
                          .device = "[device]\ntrace = " + trace_path + "\n",
                          .environment = recording("replay.trace")});
    run_rounds(replayed, original.size());
    EXPECT_EQ(replayed.out(), recorded.out());
    EXPECT_NE(recorded.out().find("error_code: -7, name: 8\n"), std::string::npos);
    EXPECT_NE(
        recorded.out().find("name: " TARQ_UNKNOWN_KIND_DECIMAL ", buf: [01] [02] [0A]\n [FF]\n"),
        std::string::npos);
    EXPECT_EQ(replayed.err(), recorded.err()); // the device's own debug lines too

    const auto again = played(parsed_trace(replayed.folder() + "/replay.trace"));
    ASSERT_EQ(again.size(), original.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(again[i].kind, original[i].kind);
        EXPECT_EQ(again[i].error_code, original[i].error_code);
        EXPECT_EQ(again[i].first.bytes, original[i].first.bytes);
        EXPECT_EQ(again[i].second.bytes, original[i].second.bytes);
        // Never early; and each round as far from the previous as recorded.
        EXPECT_GE(again[i].offset_us, original[i].offset_us);
        if (i >= per_round && i % per_round == 0) {
            int64_t recorded_gap = original[i].offset_us - original[i - per_round].offset_us;
            int64_t replayed_gap = again[i].offset_us - again[i - per_round].offset_us;
            EXPECT_NEAR(replayed_gap, recorded_gap, interval_ms * 1000 / 2);
        }
    }
}

// Call lines reach the file at once: the trace holds them while the
// program still runs, and after it is killed.
TEST(RecordReplay, CallLinesAreInTheTraceAtOnce) {
    program_run recorded(
        {.setup_ini = ini_text(scan_with_status), .environment = recording("run.trace")});
    for (int tries = 0; deliveries(recorded.err()) < 2; ++tries) {
        ASSERT_LT(tries, 2000) << recorded.err();
        std::this_thread::sleep_for(milliseconds(5));
    }
    const std::string path = recorded.folder() + "/run.trace";
    const std::string started = ",TARQInit,0,1\n";
    EXPECT_NE(read_file(path).find(started), std::string::npos) << read_file(path);
    recorded.send_signal(SIGKILL);
    ASSERT_TRUE(ended_with(recorded.wait_exit(), false, SIGKILL));
    const std::string after = read_file(path);
    for (const char *call :
         {",TARQDebugLevel,0,2\n", ",TARQOpenDevice,0\n", ",TARQQuery,0,0x7F\n", started.c_str()}) {
        EXPECT_NE(after.find(call), std::string::npos) << call << " missing:\n" << after;
    }
}

// Callback offsets count from the monitor line: a start half a second after
// the trace began still has its first reading about one interval (100 ms)
// after the start.
TEST(RecordReplay, CallbackOffsetsCountFromTheStartOfMonitoring) {
    program_run client(
        {.arguments = {"3", "500"},
         .environment = {recorder_env, library_env, "TARQ_RECORD_TRACE=run.trace", no_leak_check},
         .program = SECOND_START_CLIENT});
    ASSERT_TRUE(ended_with(client.wait_exit(milliseconds(20000)), true, 0)) << client.err();
    const tarqtrace::trace_recording trace = parsed_trace(client.folder() + "/run.trace");
    ASSERT_FALSE(trace.sessions.empty());
    EXPECT_GE(trace.sessions[0].at_us, 500000);
    ASSERT_FALSE(trace.sessions[0].callbacks.empty());
    EXPECT_LT(trace.sessions[0].callbacks[0].offset_us, 400000);
}

struct transparency_case {
    const char *what;
    std::string device;
    std::size_t callbacks; // 0: the set-up fails, the program waits for Enter
};

TEST(RecordReplay, RecorderIsTransparent) {
    const transparency_case cases[] = {
        {"fixed readings, an error report, an unknown kind",
         "[device]\nversion = FIXED 3\n[HCHO]\nraw = 42\n[PM]\nraw = 123\nraw2 = 456\n"
         "[CO2]\nstatus = 3\nraw = 415\n[CO]\nraw = 7\nerror_every = 2\n[TH]\nsn = 01AB007F\n"
         "raw = 0x6666\nraw2 = 0x8000\n[kind " TARQ_UNKNOWN_KIND_HEX "]\ndata = 01 02\n",
         3 * 6},
        {"a refused start", "[device]\ninit_status = -6\nquery_status = -9\n", 0},
        {"a device that does not open", "[device]\npresent = 0\n", 0},
    };
    for (const transparency_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string out[2];
        std::string err[2];
        for (int with_recorder = 0; with_recorder < 2; ++with_recorder) {
            program_run run({.setup_ini = ini_text(scan_with_status),
                             .device = c.device,
                             .environment = with_recorder ? recording("run.trace")
                                                          : std::vector<std::string>{}});
            if (c.callbacks == 0) {
                run.close_input();
                ASSERT_TRUE(ended_with(run.wait_exit(), true, 0));
            } else {
                run_rounds(run, c.callbacks);
            }
            out[with_recorder] = run.out();
            err[with_recorder] = run.err();
            if (with_recorder) {
                EXPECT_EQ(read_file(run.folder() + "/run.trace").rfind("tarq-trace,1\n", 0), 0u);
            }
        }
        EXPECT_EQ(out[1], out[0]);
        EXPECT_EQ(err[1], err[0]);
    }
}

// Without a library to record, every operation fails and says why; without
// a trace to write, the run goes on unrecorded.
TEST(RecordReplay, RecorderSaysWhatIsMissing) {
    const struct {
        std::vector<std::string> environment;
        const char *complaint;
        const char *printed;
    } cases[] = {
        {{recorder_env},
         "tarq-record: TARQ_RECORD_LIBRARY is not set: name the library to record\n",
         "TARQDebugLevel() failed ! (ret=-1)\nTARQOpenDevice() failed ! (ret=-1)\n"},
        {{recorder_env, "TARQ_RECORD_LIBRARY=libtarq.so", "TARQ_RECORD_TRACE=x.trace"},
         "tarq-record: libtarq.so is the recorder itself: name the library to record\n",
         "TARQOpenDevice() failed ! (ret=-1)\n"},
        {{recorder_env, "TARQ_RECORD_LIBRARY=/nowhere/libtarq.so", "TARQ_RECORD_TRACE=x.trace"},
         "tarq-record: cannot load /nowhere/libtarq.so: ",
         "TARQOpenDevice() failed ! (ret=-1)\n"},
        {{recorder_env, library_env, "TARQ_RECORD_TRACE=/nowhere/x.trace"},
         "tarq-record: cannot write /nowhere/x.trace: No such file or directory: nothing is "
         "recorded\n",
         "TARQQuery() successfully !\n"},
        {{recorder_env, library_env},
         "tarq-record: TARQ_RECORD_TRACE is not set: nothing is recorded\n",
         "TARQQuery() successfully !\n"},
        {{recorder_env, library_env, "TARQ_RECORD_TRACE=/dev/full"},
         "tarq-record: cannot write /dev/full: No space left on device: nothing is recorded\n",
         "TARQQuery() successfully !\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.complaint);
        program_run run({.setup_ini = ini_text({.auto_scan = true}),
                         .device = "[device]\ninit_status = -6\n",
                         .environment = c.environment});
        run.close_input();
        EXPECT_TRUE(ended_with(run.wait_exit(), true, 0));
        EXPECT_EQ(run.err().rfind(c.complaint, 0), 0u) << run.err();
        EXPECT_EQ(count(run.err(), "tarq-record:"), 1u) << run.err();
        EXPECT_NE(run.out().find(c.printed), std::string::npos) << run.out();
    }
}

} // namespace
