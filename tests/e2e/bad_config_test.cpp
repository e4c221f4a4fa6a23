// Hostile setup.ini files, run through the real program: each one either
// loads exactly what inih's line rules and our handler make of it, or is
// reported as a file that cannot be opened. Never a crash or a hang.
//
// The set-ups choose no sensor, so the program ends by itself; standard
// input is closed, so the key prompt and the wait for Enter return at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "program_run.h"
#include "transcript.h"

namespace {

using namespace e2e;

const std::string open_failed = "Open setup.ini failed\n";
const std::string key_prompt = "Press any key to continue . . . ";

struct bad_config_case {
    const char *what;
    std::function<std::string()> contents; // the bytes of setup.ini
    bool as_folder = false;                // setup.ini is a folder instead
    bool unreadable = false;               // mode 000, read by a user other than root
    std::string expected_start;            // standard output starts with this
    int expected_exit = 0;
};

void write_setup(const std::string &folder, const std::string &bytes) {
    std::ofstream(folder + "/setup.ini", std::ios::binary) << bytes;
}

// 10 MiB of comments and junk between a key at the start and one at the
// end. No junk line starts with whitespace (it would continue interval=)
// or is a whole header, so the section stays monitor to the end.
std::string ten_mib_of_junk() {
    std::string text = "[monitor]\ninterval = 250\n";
    const char *filler[] = {
        "; a comment line that takes up room\n",
        "# another comment\n",
        "junk without a separator\n",
        "[unclosed header\n",
        "noise = 1\n", // a pair the handler does not know
    };
    for (size_t i = 0; text.size() < 10u * 1024 * 1024; ++i) {
        text += filler[i % 5];
    }
    return text + "check_status = 1\n";
}

// Random bytes from a fixed seed, then a clean line end and every key the
// set-up reads: the last value of a key wins, whatever the bytes held.
std::string binary_then_keys() {
    std::mt19937 bytes(20240611);
    std::string text;
    for (int i = 0; i < 64 * 1024; ++i) {
        text += static_cast<char>(bytes() & 0xFF);
    }
    return text + "\n[setting]\ndebug_level = 1\n[monitor]\ninterval = 40\nauto_scan = 0\n"
                  "check_status = 1\n[sensor]\nHCHO = 0\nPM = 0\nCO2 = 0\nCO = 0\nO3 = 0\n"
                  "TVOC = 0\nTH = 0\n";
}

using namespace std::string_literals; // "\0" inside literals

const std::vector<bad_config_case> cases = {
    {"TenMebibytesOfJunk", ten_mib_of_junk, false, false,
     config_block({.interval = 250, .check_status = true})},
    // Read in pieces of 199 bytes: the first holds interval= and 190 nines,
    // which saturate; each later piece is a line of digits, an error line.
    // The next real line is read as usual.
    {"LineOfHundredThousandCharacters",
     [] { return "[monitor]\ninterval=" + std::string(100000 - 9, '9') + "\ncheck_status=1\n"; },
     false, false, config_block({.interval = 2147483647, .check_status = true})},
    // The comment ends after 199 bytes; the rest of the line is a line of
    // its own, and a valid pair.
    {"LongCommentTailIsALineOfItsOwn",
     [] { return "[monitor]\n; " + std::string(197, 'x') + "interval=42\n"; }, false, false,
     config_block({.interval = 42})},
    // The text after a NUL is not seen: 7 and not 75; a header cut short by
    // a NUL is an error line and monitor stays; a line that starts with a
    // NUL is blank, so auto_scan stays off.
    {"NulBytesInsideLines",
     [] { return "[monitor]\ninterval=7\0"s + "5\n[sett\0ing]\ncheck_status=1\n\0auto_scan=1\n"s; },
     false, false, config_block({.interval = 7, .check_status = true})},
    {"BinaryBytesThenValidKeys", binary_then_keys, false, false,
     config_block({.debug_level = 1, .interval = 40, .check_status = true})},
    // Carriage returns are trimmed as whitespace, also before an inline
    // comment's cut.
    {"CrLfLineEnds",
     [] {
         return "[setting]\r\ndebug_level = 2\r\n\r\n[monitor]\r\ninterval = 500 ; ms\r\n"
                "check_status = 1\r\n"s;
     },
     false, false, config_block({.debug_level = 2, .interval = 500, .check_status = true})},
    {"ByteOrderMarkAlone", [] { return "\xEF\xBB\xBF"s; }, false, false, config_block({})},
    {"FolderNamedSetupIni", nullptr, true, false, open_failed, 1},
    {"FileWithoutReadPermission", [] { return "[monitor]\ninterval = 250\n"s; }, false, true,
     open_failed, 1},
};

void PrintTo(const bad_config_case &c, std::ostream *os) {
    *os << c.what;
}

class BadConfig : public testing::TestWithParam<bad_config_case> {};

// Every folder on the way to the program, and the program, can be entered
// and run by others (the library sits beside the program).
bool reachable_by_others(const std::filesystem::path &program) {
    struct stat info {};
    for (std::filesystem::path p = program.parent_path(); p != p.parent_path();
         p = p.parent_path()) {
        if (stat(p.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            return false;
        }
    }
    return stat(program.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) != 0;
}

TEST_P(BadConfig, LoadsWhatTheLineRulesGiveOrFailsToOpen) {
    const bad_config_case &c = GetParam();
    launch_options options;
    options.setup_ini = std::nullopt;
    const bool root = geteuid() == 0;
    if (c.unreadable && root) {
        // Root reads a file whatever its mode: run the program as nobody.
        const char *setpriv = "/usr/bin/setpriv";
        if (access(setpriv, X_OK) != 0) {
            GTEST_SKIP() << "running as root and " << setpriv << " is missing";
        }
        if (!reachable_by_others(demo_path())) {
            GTEST_SKIP() << demo_path() << " cannot be reached by user nobody";
        }
        options.command_prefix = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    options.prepare = [&c](const std::string &folder) {
        if (c.as_folder) {
            std::filesystem::create_directory(folder + "/setup.ini");
            return;
        }
        write_setup(folder, c.contents());
        if (c.unreadable) {
            chmod((folder + "/setup.ini").c_str(), 0);
            chmod(folder.c_str(), 0755); // the folder itself stays open to nobody
        }
    };
    if (c.unreadable && !root) {
        // A user with a capability that overrides the mode could still read it.
        const std::string probe = "/tmp/tarq-e2e-mode-probe-" + std::to_string(getpid());
        std::ofstream{probe}.put('\n');
        chmod(probe.c_str(), 0);
        std::FILE *f = std::fopen(probe.c_str(), "r");
        std::filesystem::remove(probe);
        if (f != nullptr) {
            std::fclose(f);
            GTEST_SKIP() << "this user reads files of mode 000";
        }
    }

    program_run run(options);
    run.close_input();
    const auto status = run.wait_exit(milliseconds(30000));
    ASSERT_TRUE(ended_with(status, true, c.expected_exit)) << (status ? status->code : -1) << "\n"
                                                           << run.err();
    const std::string out = run.out();
    if (c.expected_exit == 0) {
        EXPECT_EQ(out.substr(0, c.expected_start.size()), c.expected_start);
        EXPECT_TRUE(out.ends_with(exit_line)) << out; // the set-up ran, then the shutdown
    } else {
        EXPECT_EQ(out, c.expected_start); // nothing after the failure line
        EXPECT_NE(run.err().find(key_prompt), std::string::npos) << run.err();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadConfig, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<bad_config_case> &row) {
                             return std::string(row.param.what);
                         });

} // namespace
