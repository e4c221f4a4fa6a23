// The installed tarq-demo, run from an arbitrary folder that holds the
// installed sample setup.ini, finds the installed library through its run
// path; another build of the library on LD_LIBRARY_PATH still wins.
// TARQ_INSTALLED_PREFIX names the prefix (a staging install, usr/ of an
// unpacked package, or /usr with the packages installed). There tarq-record
// also records a run of it, and tarq-trace-csv converts the trace.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "program_run.h"
#include "transcript.h"

namespace {

using namespace e2e;

std::string installed_prefix() {
    const char *prefix = std::getenv("TARQ_INSTALLED_PREFIX");
    return prefix != nullptr ? prefix : "";
}

launch_options installed_run(std::vector<std::string> environment = {}) {
    const std::string prefix = installed_prefix();
    return {.setup_ini = read_file(prefix + "/share/doc/tarq-demo/setup.ini"),
            .environment = std::move(environment),
            .program = prefix + "/bin/tarq-demo"};
}

// The files of the libraries called libtarq that the process has loaded,
// as the kernel names them (links resolved), in the order of their maps.
std::vector<std::string> loaded_libraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> found;
    std::string line;
    while (std::getline(maps, line)) {
        const size_t path = line.find('/');
        if (path != std::string::npos && line.find("/libtarq.so", path) != std::string::npos &&
            (found.empty() || found.back() != line.substr(path))) {
            found.push_back(line.substr(path));
        }
    }
    return found;
}

std::string loaded_library(pid_t pid) {
    const std::vector<std::string> found = loaded_libraries(pid);
    return found.empty() ? "" : found.front();
}

// The sample setup.ini: scan on, status bytes shown, every sensor enabled.
const shown_config sample{.auto_scan = true, .check_status = true, .enables = "1111111"};

TEST(InstalledDemo, RunsFromAnyFolderAgainstTheInstalledLibrary) {
    ASSERT_FALSE(installed_prefix().empty()) << "TARQ_INSTALLED_PREFIX is not set";
    program_run run(installed_run());
    // Standard output is a pipe, so the first readings arrive with a full
    // buffer, some seconds in.
    ASSERT_TRUE(run.wait_for_stdout("RH    [ unit: 0.01      % ] : ", std::chrono::seconds(30)))
        << run.out() << run.err();
    const std::string prefix = std::filesystem::canonical(installed_prefix()).string() + "/";
    EXPECT_EQ(loaded_library(run.pid()).rfind(prefix, 0), 0u) << loaded_library(run.pid());
    run.send_signal(SIGINT);
    EXPECT_TRUE(ended_with(run.wait_exit(), true, 0)) << run.err();
    const std::string out = run.out();
    EXPECT_EQ(out.rfind(config_block(sample) + succeeded("TARQDebugLevel"), 0), 0u) << out;
    EXPECT_NE(out.find("LIB ver: SIM 1.0.0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("HCHO  [ unit: 0.01    ppm ] : "), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - exit_line.size()), exit_line) << out;
}

TEST(InstalledDemo, AnotherBuildOnTheLibraryPathTakesItsPlace) {
    ASSERT_FALSE(installed_prefix().empty()) << "TARQ_INSTALLED_PREFIX is not set";
    program_run run(installed_run({std::string("LD_LIBRARY_PATH=") + REPLACEMENT_LIBRARY_DIR}));
    run.close_input();
    EXPECT_TRUE(ended_with(run.wait_exit(), true, 0)) << run.err();
    EXPECT_NE(run.out().find("LIB ver: REPLACEMENT 9\n"), std::string::npos) << run.out();
}

// tarq-record from the prefix starts the installed program as PATH finds it,
// with the installed recorder in front of the installed library; Ctrl+C ends
// the program with its own status, and the trace converts to a table.
TEST(InstalledTools, TarqRecordRecordsARunEndedByCtrlCAndTheTraceConverts) {
    ASSERT_FALSE(installed_prefix().empty()) << "TARQ_INSTALLED_PREFIX is not set";
    const std::string bin = installed_prefix() + "/bin";
    launch_options options = installed_run({"PATH=" + bin + ":/usr/bin:/bin"});
    options.program = bin + "/tarq-record";
    options.arguments = {"-o", "run.trace", "tarq-demo"};
    program_run run(options);
    ASSERT_TRUE(run.wait_for_stdout("RH    [ unit: 0.01      % ] : ", std::chrono::seconds(30)))
        << run.out() << run.err();
    const std::string prefix = std::filesystem::canonical(installed_prefix()).string() + "/";
    // The maps are in address order: which is which, by folder.
    std::vector<std::string> loaded = loaded_libraries(run.pid());
    ASSERT_EQ(loaded.size(), 2u) << testing::PrintToString(loaded);
    if (loaded[0].find("/tarq/recorder/") == std::string::npos) {
        std::swap(loaded[0], loaded[1]);
    }
    EXPECT_EQ(loaded[0].rfind(prefix, 0), 0u) << loaded[0];
    EXPECT_NE(loaded[0].find("/tarq/recorder/libtarq.so.1"), std::string::npos) << loaded[0];
    EXPECT_EQ(loaded[1].rfind(prefix, 0), 0u) << loaded[1];
    EXPECT_EQ(loaded[1].find("/recorder/"), std::string::npos)
        << "the recorded library: " << loaded[1];
    run.send_signal(SIGINT);
    EXPECT_TRUE(ended_with(run.wait_exit(), true, 0)) << run.err();
    EXPECT_EQ(run.out().substr(run.out().size() - exit_line.size()), exit_line) << run.out();
    EXPECT_EQ(run.err().rfind("tarq-record: recording ", 0), 0u) << run.err();

    const std::string trace = read_file(run.folder() + "/run.trace");
    EXPECT_EQ(trace.rfind("tarq-trace,1\n", 0), 0u) << trace;
    const std::string closed = ",TARQCloseDevice,0\n";
    ASSERT_GE(trace.size(), closed.size());
    EXPECT_EQ(trace.substr(trace.size() - closed.size()), closed) << "the trace is complete";

    const std::string csv = run.folder() + "/run.csv";
    const std::string convert =
        "'" + bin + "/tarq-trace-csv' '" + run.folder() + "/run.trace' '" + csv + "'";
    ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
    const std::string table = read_file(csv);
    EXPECT_EQ(table.rfind("time (UTC),HCHO (ppm),PM2.5 (µg/m³),PM10 (µg/m³),CO2 (ppm),", 0), 0u)
        << table;
    EXPECT_GE(count(table, "\n"), 2u) << "a header and at least one round: " << table;
}

} // namespace
