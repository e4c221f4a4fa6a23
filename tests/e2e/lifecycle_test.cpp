// The program's start, its wait and its shutdown, run as a user runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <string>

#include "program_run.h"
#include "transcript.h"

namespace {

using namespace e2e;

// A configuration that selects no sensor: the set-up ends after the version
// report and the program goes straight to its shutdown and the wait for Enter.
const std::string no_sensor_ini = "[setting]\ndebug_level = 1\n[monitor]\ninterval = 100\n";

// What the set-up prints on the default device before it finds no sensor.
std::string no_sensor_transcript() {
    return config_block({.debug_level = 1, .interval = 100}) + succeeded("TARQDebugLevel") +
           separator + succeeded("TARQOpenDevice") + separator + succeeded("TARQShowVer") +
           "LIB ver: SIM-TEST 1.0\n" + separator;
}
const std::string test_device = "[device]\nversion = SIM-TEST 1.0\n";

bool terminal_is_cooked(int fd) {
    struct termios mode {};
    return tcgetattr(fd, &mode) == 0 && (mode.c_lflag & ECHO) && (mode.c_lflag & ICANON);
}

// Waits (at most 10 s) for the program to take its terminal out of the
// cooked mode; false if it does not, or ends first.
bool terminal_left_cooked(program_run &run) {
    for (int tries = 0; tries < 2000 && run.running(); ++tries) {
        if (!terminal_is_cooked(run.terminal_fd())) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return !terminal_is_cooked(run.terminal_fd());
}

TEST(MissingConfiguration, ReportsWaitsForAKeyAndExitsOne) {
    program_run run({.setup_ini = std::nullopt});
    run.close_input();
    EXPECT_TRUE(ended_with(run.wait_exit(), true, 1));
    EXPECT_EQ(run.out(), "Open setup.ini failed\n");
    EXPECT_NE(run.err().find("Press any key to continue . . . "), std::string::npos);
}

TEST(MissingConfiguration, OnATerminalOneKeyWithoutEnterEndsThePrompt) {
    program_run run({.setup_ini = std::nullopt, .stdin_on_terminal = true});
    ASSERT_TRUE(run.wait_for_stderr("Press any key to continue . . . "));
    // The prompt is printed before the terminal is set for one key: that
    // is waited for (on a loaded machine it may come late), then a while
    // in which the program must go on waiting.
    EXPECT_TRUE(terminal_left_cooked(run)) << "one key, without Enter or echo";
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(run.running()) << "the prompt must wait for a key";
    run.type("x");
    EXPECT_TRUE(ended_with(run.wait_exit(), true, 1));
    EXPECT_EQ(run.out(), "Open setup.ini failed\n");
    EXPECT_TRUE(terminal_is_cooked(run.terminal_fd()));
}

TEST(MissingConfiguration, CtrlCAtThePromptEndsByDefaultAndRestoresTheTerminal) {
    program_run run({.setup_ini = std::nullopt, .stdin_on_terminal = true});
    ASSERT_TRUE(run.wait_for_stderr("Press any key to continue . . . "));
    run.type("\x03"); // the terminal turns Ctrl+C into SIGINT
    EXPECT_TRUE(ended_with(run.wait_exit(), false, SIGINT));
    EXPECT_EQ(run.out(), "Open setup.ini failed\n");
    EXPECT_TRUE(terminal_is_cooked(run.terminal_fd()));
}

TEST(FailedSetUp, ShutsDownThenWaitsForEnter) {
    for (const bool on_terminal : {false, true}) {
        program_run run({.setup_ini = no_sensor_ini,
                         .device = test_device,
                         .stdin_on_terminal = on_terminal,
                         .arguments = {"--ignored", "arguments"}});
        ASSERT_TRUE(run.wait_for_stderr("tarqsim: TARQCloseDevice()")) << run.err();
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_TRUE(run.running()) << "waits for Enter";
        run.type("\n");
        EXPECT_TRUE(ended_with(run.wait_exit(), true, 0));
        EXPECT_EQ(run.out(), no_sensor_transcript() + exit_line);
        EXPECT_EQ(count(run.err(), "tarqsim: TARQInit(0)"), 1u);
        EXPECT_EQ(count(run.err(), "tarqsim: TARQCloseDevice()"), 1u);
    }
}

TEST(FailedSetUp, EndOfInputEndsTheWaitAtOnce) {
    program_run run({.setup_ini = no_sensor_ini, .device = test_device});
    run.close_input();
    EXPECT_TRUE(ended_with(run.wait_exit(), true, 0));
    EXPECT_EQ(run.out(), no_sensor_transcript() + exit_line);
}

TEST(FailedSetUp, CtrlCWhileWaitingForEnterShutsDownAgain) {
    program_run run({.setup_ini = no_sensor_ini, .device = test_device});
    ASSERT_TRUE(run.wait_for_stderr("tarqsim: TARQCloseDevice()"));
    run.send_signal(SIGINT);
    EXPECT_TRUE(ended_with(run.wait_exit(), true, 0));
    EXPECT_EQ(run.out(), no_sensor_transcript() + exit_line + exit_line);
    EXPECT_EQ(count(run.err(), "tarqsim: TARQInit(0)"), 2u);
    EXPECT_EQ(count(run.err(), "tarqsim: TARQCloseDevice()"), 2u);
}

TEST(FailedSetUp, CtrlBreakIsSwallowed) {
    program_run run({.setup_ini = no_sensor_ini, .device = test_device});
    ASSERT_TRUE(run.wait_for_stderr("tarqsim: TARQCloseDevice()"));
    for (int i = 0; i < 3; ++i) {
        run.send_signal(SIGQUIT);
    }
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(run.running());
    run.type("\n");
    EXPECT_TRUE(ended_with(run.wait_exit(), true, 0));
    EXPECT_EQ(run.out(), no_sensor_transcript() + exit_line);
}

// Console close and system shutdown end the process as the platform does,
// without the shutdown sequence, but nothing already printed is lost.
TEST(FailedSetUp, HangUpAndTerminateEndByTheSignalWithOutputKept) {
    for (const int signal_number : {SIGHUP, SIGTERM}) {
        program_run run({.setup_ini = no_sensor_ini, .device = test_device});
        ASSERT_TRUE(run.wait_for_stderr("tarqsim: TARQCloseDevice()"));
        run.send_signal(signal_number);
        EXPECT_TRUE(ended_with(run.wait_exit(), false, signal_number)) << signal_number;
        EXPECT_EQ(run.out(), no_sensor_transcript() + exit_line) << signal_number;
        EXPECT_EQ(count(run.err(), "tarqsim: TARQCloseDevice()"), 1u);
    }
}

const std::string monitoring_ini =
    "[setting]\ndebug_level = 2\n[monitor]\ninterval = 20\n[sensor]\nCO2 = 1\nTH = 1\n";

TEST(Monitoring, CtrlCStopsClosesAndExitsZero) {
    program_run run({.setup_ini = monitoring_ini});
    ASSERT_TRUE(run.wait_for_stderr("tarqsim: reading 0x40")) << run.err();
    for (int i = 0; i < 5; ++i) {
        run.send_signal(SIGQUIT); // swallowed: monitoring goes on
    }
    const size_t readings_so_far = count(run.err(), "tarqsim: reading 0x40");
    ASSERT_TRUE(run.wait_for_stderr("tarqsim: reading 0x40", milliseconds(10000)));
    while (count(run.err(), "tarqsim: reading 0x40") <= readings_so_far + 2) {
        ASSERT_TRUE(run.running());
        std::this_thread::sleep_for(milliseconds(10));
    }
    run.send_signal(SIGINT);
    EXPECT_TRUE(ended_with(run.wait_exit(), true, 0));

    const std::string out = run.out();
    const std::string err = run.err();
    EXPECT_EQ(count(out, exit_line), 1u);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(count(err, "tarqsim: TARQInit(0)"), 1u);
    EXPECT_EQ(count(err, "tarqsim: TARQCloseDevice()"), 1u);
    // No reading after the stop, and every delivered reading was printed.
    EXPECT_EQ(err.find("tarqsim: reading", err.find("tarqsim: TARQInit(0)")), std::string::npos);
    EXPECT_EQ(count(out, "CO2   [ unit: 1       ppm ] : "), count(err, "tarqsim: reading 0x04"));
    EXPECT_EQ(count(out, "TEMP  [ unit: 0.01      C ] : "), count(err, "tarqsim: reading 0x40"));
    EXPECT_EQ(count(out, "RH    [ unit: 0.01      % ] : "), count(err, "tarqsim: reading 0x40"));
}

} // namespace
