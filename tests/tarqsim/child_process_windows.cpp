// Windows has no fork: the test program starts itself again for the
// current test only, with the description and an output file named in its
// environment. There, run_in_child runs the body, leaves what it returned
// in that file and ends the process before the test goes on; a description
// the test writes there is the parent's file, not a new one.
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <process.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"

namespace {

constexpr const char *output_variable = "TARQSIM_CHILD_OUTPUT";

bool is_child() {
    return std::getenv(output_variable) != nullptr;
}

std::string unique_temp_path(const char *stem, const char *extension) {
    static std::atomic<unsigned> serial{0};
    std::ostringstream name;
    name << stem << GetCurrentProcessId() << '-' << serial++ << extension;
    return (std::filesystem::temp_directory_path() / name.str()).string();
}

std::string read_whole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_whole(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

[[noreturn]] void be_child(const char *output_path, const std::function<std::string()> &body) {
    // Lines as the library writes them, without text mode's carriage returns,
    // so that tests compare them as on POSIX.
    _setmode(_fileno(stderr), _O_BINARY);
    write_whole(output_path, body());
    std::fflush(nullptr);
    std::_Exit(0);
}

std::string current_test() {
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "." + test->name();
}

} // namespace

child_result run_in_child(const std::string &device_path, const std::function<std::string()> &body,
                          std::chrono::milliseconds limit) {
    if (const char *output_path = std::getenv(output_variable)) {
        be_child(output_path, body); // the parent has set TARQ_SIM_DEVICE
    }
    child_result result;
    const std::string output_path = unique_temp_path("tarqsim-child-", ".out");
    const std::string error_path = unique_temp_path("tarqsim-child-", ".err");
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    const std::string filter = "--gtest_filter=" + current_test();
    const std::string command = std::string("\"") + program + "\" " + filter;

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE error_file = CreateFileA(error_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE no_output = CreateFileA("NUL", GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = no_output; // the child's own test report
    startup.hStdError = error_file;
    PROCESS_INFORMATION child{};
    const char *own_device = std::getenv("TARQ_SIM_DEVICE");
    const std::string saved_device = own_device != nullptr ? own_device : "";
    set_environment(output_variable, output_path);
    set_environment("TARQ_SIM_DEVICE", device_path);
    std::string command_line = command;
    const bool started = CreateProcessA(program, command_line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &child) != 0;
    set_environment(output_variable, "");
    set_environment("TARQ_SIM_DEVICE", saved_device);
    CloseHandle(error_file);
    CloseHandle(no_output);
    if (started) {
        const DWORD waited = WaitForSingleObject(child.hProcess, static_cast<DWORD>(limit.count()));
        DWORD code = 1;
        if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(child.hProcess, &code)) {
            result.finished = true;
            result.exit_code = static_cast<int>(code);
        } else {
            TerminateProcess(child.hProcess, 1);
            WaitForSingleObject(child.hProcess, INFINITE);
        }
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
        result.output = read_whole(output_path);
        result.error_output = read_whole(error_path);
    }
    std::error_code ignored;
    std::filesystem::remove(output_path, ignored);
    std::filesystem::remove(error_path, ignored);
    return result;
}

void set_environment(const char *name, const std::string &value) {
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
    _putenv_s(name, value.c_str()); // the C runtime's copy, which getenv reads
}

std::string failing_read_path() {
    return {};
}

temp_description::temp_description(const std::string &text) {
    if (is_child()) {
        const char *parents = std::getenv("TARQ_SIM_DEVICE");
        path = parents != nullptr ? parents : "";
        return;
    }
    path = unique_temp_path("tarqsim-test-", ".ini");
    write_whole(path, text);
}

temp_description::~temp_description() {
    if (!is_child()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}
