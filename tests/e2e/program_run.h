// Runs the real tarq-demo as a user would: in a fresh temporary folder with
// a setup.ini, against the shipped simulated device, with standard output
// and standard error captured and signals sent to its own process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using std::chrono::milliseconds;

struct launch_options {
    std::optional<std::string> setup_ini{}; // nullopt: no setup.ini in the folder
    std::optional<std::string> device{};    // description text for TARQ_SIM_DEVICE
    bool stdin_on_terminal = false;         // a pseudo-terminal instead of a pipe
    std::vector<std::string> arguments{};
    std::vector<std::string> environment{}; // extra NAME=value entries
    bool stdout_to_file = false;            // standard output to stdout_path() instead of a pipe
    // Runs once the folder and its files exist, before the program starts:
    // for a setup.ini that text cannot make (a folder, a mode).
    std::function<void(const std::string &folder)> prepare{};
    // Runs prefix + program + arguments, e.g. setpriv to start it as another
    // user; the prefix's first entry is a full path.
    std::vector<std::string> command_prefix{};
    std::string program{}; // empty: the program of this build, demo_path()
};

struct exit_status {
    bool exited = false; // false: ended by a signal
    int code = -1;       // exit status, or the signal number
};

// One run of the program. Every wait is bounded; a run that outlives its
// test is killed.
class program_run {
public:
    explicit program_run(const launch_options &options);
    ~program_run();
    program_run(const program_run &) = delete;
    program_run &operator=(const program_run &) = delete;

    // Waits until the text has appeared on the stream; false on time-out.
    bool wait_for_stdout(const std::string &text, milliseconds limit = milliseconds(10000));
    bool wait_for_stderr(const std::string &text, milliseconds limit = milliseconds(10000));

    void send_signal(int signal_number) const;
    void type(const std::string &bytes) const; // to standard input
    void close_input();

    // Waits for the process to end; nullopt (and the process killed) on time-out.
    // The limit is for a hang, not a pace: a ThreadSanitizer build on two
    // cores shared with other tests once took more than 10 s from Ctrl+C to
    // its exit.
    std::optional<exit_status> wait_exit(milliseconds limit = milliseconds(30000));
    bool running();

    std::string out(); // what reached standard output so far, pipe or file
    std::string err();
    const std::string &folder() const { return folder_; }
    std::string stdout_path() const { return folder_ + "/stdout.txt"; }
    pid_t pid() const { return pid_; }
    int terminal_fd() const { return terminal_slave_; } // -1 unless on a terminal

private:
    struct stream {
        int fd = -1;
        std::string text;
        bool closed = false;
        std::thread reader;
    };
    void read_stream(stream &s);
    bool wait_for(stream &s, const std::string &text, milliseconds limit);

    std::string folder_;
    bool stdout_to_file_ = false;
    pid_t pid_ = -1;
    int input_ = -1;
    int terminal_slave_ = -1;
    std::optional<exit_status> status_;
    std::mutex mutex_;
    std::condition_variable changed_;
    stream out_;
    stream err_;
};

std::string read_file(const std::string &path);

// Where the shipped program and examples are.
std::string demo_path();
std::string examples_path();

} // namespace e2e
