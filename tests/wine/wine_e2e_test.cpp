// The Windows build, run under Wine from the Linux side as a user runs it:
// in a temporary folder, standard output compared byte for byte with what
// the Linux build prints for the same set-up, every line ended in CR LF.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "program_run.h"
#include "transcript.h"
#include "unknown_kind.h"

namespace {

using namespace e2e;

const std::string windows_build = TARQ_WINDOWS_BUILD_DIR;
// What Wine's command interpreter prints for the pause command.
const std::string wine_pause_prompt = "Press any key to continue... ";

// Every kind, an unknown one and a faulty sensor, with status bytes.
const std::string all_kinds_ini = "[monitor]\ninterval = 100\nauto_scan = 1\ncheck_status = 1\n";
const std::string all_kinds_device =
    "[device]\nversion = SIM-WINE 1.0\n"
    "[HCHO]\n[PM]\n[CO2]\nstatus = 3\n[CO]\nerror_every = 3\n"
    "[O3]\n[TVOC]\n[TH]\n[kind " TARQ_UNKNOWN_KIND_HEX "]\ndata = 01 02 0A\n";

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? end : end + 1 - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

launch_options on_windows(const std::string &program, launch_options options) {
    options.command_prefix = {windows_build + "/wine-run"};
    options.program = windows_build + "/" + program;
    return options;
}

// The Linux build's output for the same set-up, ended by Ctrl+C once at
// least `lines` lines are out.
std::string linux_output(const launch_options &options, size_t lines) {
    program_run run(options);
    const std::string last = "RH    [ unit: 0.01      % ]";
    for (size_t seen = 0; seen < lines; seen = lines_of(run.out()).size()) {
        EXPECT_TRUE(run.wait_for_stdout(last, milliseconds(10000)));
        std::this_thread::sleep_for(milliseconds(100));
    }
    run.send_signal(SIGINT);
    EXPECT_TRUE(ended_with(run.wait_exit(), true, 0));
    return run.out();
}

struct windows_program {
    const char *name;
    const char *file;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const windows_program &program, std::ostream *os) {
    *os << program.file;
}

class WineFullPath : public testing::TestWithParam<windows_program> {};

TEST_P(WineFullPath, PrintsWhatLinuxPrintsInWindowsLinesAndCtrlCEndsIt) {
    const launch_options options{.setup_ini = all_kinds_ini, .device = all_kinds_device};
    program_run run(on_windows(GetParam().file, options));
    // Three rounds of readings, then Ctrl+C.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(run.wait_for_stdout(
            crlf("name: " TARQ_UNKNOWN_KIND_DECIMAL ", buf: [01] [02] [0A]\n\n"),
            milliseconds(30000)))
            << run.out() << run.err();
        std::this_thread::sleep_for(milliseconds(100));
    }
    run.send_signal(SIGINT); // Wine hands it to the program as Ctrl+C
    EXPECT_TRUE(ended_with(run.wait_exit(milliseconds(30000)), true, 0)) << run.err();

    const std::string windows = run.out();
    ASSERT_GE(windows.size(), exit_line.size() + 2);
    ASSERT_EQ(windows.substr(windows.size() - crlf(exit_line).size()), crlf(exit_line));
    const std::string shown = windows.substr(0, windows.size() - crlf(exit_line).size());
    // Same lines as on Linux, as far as the Windows run got.
    const std::vector<std::string> windows_lines = lines_of(shown);
    const std::vector<std::string> linux_lines =
        lines_of(linux_output(options, windows_lines.size() + 40));
    ASSERT_GT(linux_lines.size(), windows_lines.size());
    for (size_t i = 0; i < windows_lines.size(); ++i) {
        // The whole run on a mismatch: a rare one has been seen only here.
        ASSERT_EQ(windows_lines[i], crlf(linux_lines[i]))
            << "line " << i + 1 << " of the Windows run:\n"
            << windows << "\n--- stderr:\n"
            << run.err();
    }
    EXPECT_NE(shown.find(crlf("error_code: -10, name: 8\n")), std::string::npos);
    EXPECT_NE(shown.find(crlf("LIB ver: SIM-WINE 1.0\n")), std::string::npos);
}

// tarq-demo-def.exe is linked through an import library made from the
// library's seven names only, not through our library's build.
INSTANTIATE_TEST_SUITE_P(
    Programs, WineFullPath,
    testing::Values(windows_program{"linked_to_our_library", "tarq-demo.exe"},
                    windows_program{"linked_by_name_only", "tarq-demo-def.exe"}),
    [](const testing::TestParamInfo<windows_program> &row) { return std::string(row.param.name); });

TEST(WineMissingConfiguration, ReportsPausesAndExitsOne) {
    program_run run(on_windows("tarq-demo.exe", {.setup_ini = std::nullopt}));
    run.close_input(); // the pause command returns at the end of input
    EXPECT_TRUE(ended_with(run.wait_exit(milliseconds(30000)), true, 1)) << run.err();
    EXPECT_EQ(run.out(), crlf("Open setup.ini failed\n") + wine_pause_prompt);
}

TEST(WineFailedSetUp, DeviceThatDoesNotOpenPausesThenWaitsForEnter) {
    const launch_options options{.setup_ini =
                                     "[setting]\ndebug_level = 1\n[monitor]\nauto_scan = 1\n",
                                 .device = read_file(examples_path() + "/devices/unplugged.ini")};
    program_run run(on_windows("tarq-demo.exe", options));
    ASSERT_TRUE(run.wait_for_stdout(wine_pause_prompt, milliseconds(30000))) << run.out();
    run.type("k");
    // Standard output to a pipe is held in its buffer until the end: the
    // library's debug lines on standard error show the shutdown.
    ASSERT_TRUE(run.wait_for_stderr("TARQCloseDevice()", milliseconds(30000))) << run.err();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(run.running()) << "waits for Enter";
    run.type("\n");
    EXPECT_TRUE(ended_with(run.wait_exit(milliseconds(30000)), true, 0));

    // Linux prompts on standard error; Windows's pause prompt is on standard output.
    program_run on_linux(options);
    on_linux.close_input();
    ASSERT_TRUE(ended_with(on_linux.wait_exit(), true, 0));
    std::string expected = crlf(on_linux.out());
    const std::string failed = crlf("TARQOpenDevice() failed ! (ret=-1)\n");
    const size_t at = expected.find(failed);
    ASSERT_NE(at, std::string::npos) << on_linux.out();
    expected.insert(at + failed.size(), wine_pause_prompt);
    EXPECT_EQ(run.out(), expected);
}

TEST(WineFailedSetUp, CtrlCWhileWaitingForEnterShutsDownAgainAndExitsZero) {
    // No sensor selected: the set-up fails after the version report.
    const launch_options options{.setup_ini = "[setting]\ndebug_level = 1\n",
                                 .device = "[device]\nversion = SIM-WINE 1.0\n"};
    program_run run(on_windows("tarq-demo.exe", options));
    ASSERT_TRUE(run.wait_for_stderr("TARQCloseDevice()", milliseconds(30000))) << run.err();
    std::this_thread::sleep_for(milliseconds(200));
    ASSERT_TRUE(run.running()) << "waits for Enter";
    run.send_signal(SIGINT);
    EXPECT_TRUE(ended_with(run.wait_exit(milliseconds(30000)), true, 0));
    const std::string expected = config_block({.debug_level = 1}) + succeeded("TARQDebugLevel") +
                                 separator + succeeded("TARQOpenDevice") + separator +
                                 succeeded("TARQShowVer") + "LIB ver: SIM-WINE 1.0\n" + separator +
                                 exit_line + exit_line;
    EXPECT_EQ(run.out(), crlf(expected));
    EXPECT_EQ(count(run.err(), "TARQInit(0)"), 2u) << run.err();
    EXPECT_EQ(count(run.err(), "TARQCloseDevice()"), 2u) << run.err();
}

// The recorder's libtarq.dll beside a copy of the program, in front of our
// library: the trace it writes on Windows replays on Linux to the same lines.
TEST(WineRecorder, RecordsOnWindowsAndTheTraceReplaysOnLinux) {
    // Debug level 2: the replay tells each delivery on standard error.
    const std::string setup = "[setting]\ndebug_level = 2\n" + all_kinds_ini;
    launch_options options{.setup_ini = setup,
                           .device = all_kinds_device,
                           .environment = {"TARQ_RECORD_LIBRARY=" + windows_build + "/libtarq.dll",
                                           "TARQ_RECORD_TRACE=run.trace"}};
    program_run run(on_windows("recorder/tarq-demo.exe", options));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(run.wait_for_stdout(
            crlf("name: " TARQ_UNKNOWN_KIND_DECIMAL ", buf: [01] [02] [0A]\n\n"),
            milliseconds(30000)))
            << run.out() << run.err();
        std::this_thread::sleep_for(milliseconds(100));
    }
    run.send_signal(SIGINT);
    ASSERT_TRUE(ended_with(run.wait_exit(milliseconds(30000)), true, 0)) << run.err();
    const std::vector<std::string> recorded = lines_of(run.out());
    const size_t shown = recorded.size() - 2; // without the exit line

    const std::string trace = run.folder() + "/run.trace";
    ASSERT_EQ(read_file(trace).rfind("tarq-trace,1\r\n", 0), 0u) << read_file(trace);
    const size_t callbacks = count(read_file(trace), "\ncallback,");
    program_run replay({.setup_ini = setup, .device = "[device]\ntrace = " + trace + "\n"});
    for (int waited = 0; deliveries(replay.err()) < callbacks; ++waited) {
        ASSERT_LT(waited, 1000) << "the replay played " << deliveries(replay.err()) << " of "
                                << callbacks << " callbacks\n"
                                << replay.err();
        std::this_thread::sleep_for(milliseconds(20));
    }
    replay.send_signal(SIGINT);
    ASSERT_TRUE(ended_with(replay.wait_exit(), true, 0));
    const std::vector<std::string> replayed = lines_of(replay.out());
    for (size_t i = 0; i < shown; ++i) {
        ASSERT_EQ(recorded[i], crlf(replayed[i])) << "line " << i + 1;
    }
}

} // namespace
