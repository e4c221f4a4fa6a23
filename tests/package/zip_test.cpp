// The Windows zip as a user has it: unpacked into a fresh folder
// (TARQ_ZIP_FOLDER), its tarq-demo.exe run under Wine (TARQ_WINE_RUN) with
// the zip's own setup.ini and libtarq.dll, ended by Ctrl+C; and its
// recorder's copy of the program recording a run of the zip's library; and
// the program on the zip's device descriptions, a recorded trace among them.
// Not a CTest test: scripts/windows-package-test.sh makes the zip first.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "program_run.h"
#include "transcript.h"
#include "unknown_kind.h"

namespace {

using namespace e2e;

std::string from_environment(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

launch_options from_zip(const std::string &program, std::vector<std::string> environment = {}) {
    const std::string folder = from_environment("TARQ_ZIP_FOLDER");
    return {.setup_ini = read_file(folder + "/setup.ini"),
            .environment = std::move(environment),
            .command_prefix = {from_environment("TARQ_WINE_RUN")},
            .program = folder + "/" + program};
}

// The zip's setup.ini: scan on, status bytes shown, every sensor enabled.
const shown_config sample{.auto_scan = true, .check_status = true, .enables = "1111111"};

// Runs until the first block of readings is out, then Ctrl+C: exit 0.
void run_to_readings_and_ctrl_c(program_run &run) {
    // Standard output is a pipe: the readings arrive with a full buffer.
    ASSERT_TRUE(run.wait_for_stdout(crlf("RH    [ unit: 0.01      % ] : "), milliseconds(60000)))
        << run.out() << run.err();
    run.send_signal(SIGINT); // Wine hands it to the program as Ctrl+C
    EXPECT_TRUE(ended_with(run.wait_exit(milliseconds(30000)), true, 0)) << run.err();
    const std::string out = run.out();
    EXPECT_EQ(out.rfind(crlf(config_block(sample) + succeeded("TARQDebugLevel")), 0), 0u) << out;
    EXPECT_NE(out.find(crlf("LIB ver: SIM 1.0.0\n")), std::string::npos) << out;
    ASSERT_GE(out.size(), crlf(exit_line).size());
    EXPECT_EQ(out.substr(out.size() - crlf(exit_line).size()), crlf(exit_line)) << out;
}

TEST(WindowsZip, ProgramRunsFromTheUnpackedFolderAndCtrlCEndsIt) {
    ASSERT_FALSE(from_environment("TARQ_ZIP_FOLDER").empty()) << "TARQ_ZIP_FOLDER is not set";
    ASSERT_FALSE(from_environment("TARQ_WINE_RUN").empty()) << "TARQ_WINE_RUN is not set";
    program_run run(from_zip("tarq-demo.exe"));
    run_to_readings_and_ctrl_c(run);
}

TEST(WindowsZip, RecorderRecordsARunOfTheZipsLibrary) {
    ASSERT_FALSE(from_environment("TARQ_ZIP_FOLDER").empty()) << "TARQ_ZIP_FOLDER is not set";
    const std::string library = from_environment("TARQ_ZIP_FOLDER") + "/libtarq.dll";
    program_run run(from_zip("recorder/tarq-demo.exe",
                             {"TARQ_RECORD_LIBRARY=" + library, "TARQ_RECORD_TRACE=run.trace"}));
    run_to_readings_and_ctrl_c(run);
    const std::string trace = read_file(run.folder() + "/run.trace");
    EXPECT_EQ(trace.rfind("tarq-trace,1\r\n", 0), 0u) << trace;
    EXPECT_NE(trace.find(",TARQShowVer,0,9,53494D20312E302E30\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\r\ncallback,"), std::string::npos) << trace;
    const std::string closed = ",TARQCloseDevice,0\r\n";
    ASSERT_GE(trace.size(), closed.size());
    EXPECT_EQ(trace.substr(trace.size() - closed.size()), closed) << "the trace is complete";
}

// The zip's device descriptions and its recorded trace are in Windows lines,
// as the rest of its texts: the simulated device reads them so, the trace
// through the description that names it.
TEST(WindowsZip, ProgramRunsOnTheZipsDeviceDescriptionsInWindowsLines) {
    ASSERT_FALSE(from_environment("TARQ_ZIP_FOLDER").empty()) << "TARQ_ZIP_FOLDER is not set";
    const struct {
        const char *description;
        const char *shows;   // in the set-up or the readings
        const char *reading; // once it is out, set-up is over: Ctrl+C
    } devices[] = {
        {"two-sensors.ini", "CO2  : Found\nCO   : Not Found\n", "CO2   [ unit: 1       ppm ] : "},
        {"replay.ini", "name: " TARQ_UNKNOWN_KIND_DECIMAL ", buf: [01] [02] [0A]\n [FF]\n",
         "name: " TARQ_UNKNOWN_KIND_DECIMAL ", buf: "},
    };
    for (const auto &d : devices) {
        SCOPED_TRACE(d.description);
        const std::string description =
            from_environment("TARQ_ZIP_FOLDER") + "/devices/" + d.description;
        ASSERT_NE(read_file(description).find("]\r\n"), std::string::npos) << "in Windows lines";
        program_run run(from_zip("tarq-demo.exe", {"TARQ_SIM_DEVICE=" + description}));
        ASSERT_TRUE(run.wait_for_stdout(crlf(d.reading), milliseconds(60000)))
            << run.out() << run.err();
        run.send_signal(SIGINT);
        EXPECT_TRUE(ended_with(run.wait_exit(milliseconds(30000)), true, 0)) << run.err();
        EXPECT_NE(run.out().find(crlf(d.shows)), std::string::npos) << run.out();
    }
}

} // namespace
