// Runs a piece of a test in a child process, so that each child loads its
// own device description (the library reads it once per process): a forked
// child on POSIX; on Windows the test program itself, started again for
// the current test only. Each test makes at most one such call.
#ifndef TESTS_TARQSIM_CHILD_PROCESS_H
#define TESTS_TARQSIM_CHILD_PROCESS_H

#include <chrono>
#include <functional>
#include <string>

struct child_result {
    bool finished = false; // false: killed at the time limit
    int exit_code = -1;
    std::string output;       // what the body returned
    std::string error_output; // the child's standard error
};

// TARQ_SIM_DEVICE is set to device_path in the child (unset when empty)
// before body runs.
child_result run_in_child(const std::string &device_path, const std::function<std::string()> &body,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

// Sets (or, with an empty value, removes) a variable of this process's
// environment.
void set_environment(const char *name, const std::string &value);

// A file that opens but fails when it is read, where the system has one
// (/proc/self/mem); empty where it has none.
std::string failing_read_path();

// A description in a fresh temporary file, removed again at scope exit.
struct temp_description {
    explicit temp_description(const std::string &text);
    ~temp_description();
    temp_description(const temp_description &) = delete;
    temp_description &operator=(const temp_description &) = delete;
    std::string path;
};

#endif
