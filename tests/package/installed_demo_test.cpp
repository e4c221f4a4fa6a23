// The installed tarq-demo, run from an arbitrary folder that holds the
// installed sample setup.ini, finds the installed library through its run
// path; another build of the library on LD_LIBRARY_PATH still wins.
// TARQ_INSTALLED_PREFIX names the prefix (a staging install, or usr/ of an
// unpacked package).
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

// The file of the library that the process has loaded, as the kernel names
// it (links resolved).
std::string loaded_library(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t path = line.find('/');
        if (path != std::string::npos && line.find("/libtarq.so", path) != std::string::npos) {
            return line.substr(path);
        }
    }
    return "";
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

} // namespace
