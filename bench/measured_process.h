// Starts a program for a measurement and watches it from outside: when it
// catches a signal, when a text appears on its terminal, its CPU time and
// peak memory, and the moment it ends. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum class output { discarded, file, terminal };

struct launch {
    std::vector<std::string> command; // the first entry is a full path
    std::string folder;               // working directory
    output stdout_to = output::discarded;
    std::string stdout_file{}; // for output::file
};

struct measured_process {
    pid_t pid = -1;
    int pidfd = -1;    // readable once the process has ended
    int terminal = -1; // the pseudo-terminal's master, for output::terminal
    clock_type::time_point started{};
    std::string seen{}; // what reached the terminal so far
    bool reaped = false;
    int status = 0; // as waitpid gives it, once reaped
};

// Starts the command with default signal handling, standard input from
// /dev/null and TARQ_SIM_DEVICE unset (the default simulated device).
// `started` is taken just before the process is created.
measured_process start(const launch &how);

// Waits until the process has a handler for the signal: from then on the
// signal reaches the program's own handling, not the default action.
bool wait_until_catching(measured_process &p, int signal_number, milliseconds limit);

// The same for a program that may take the signal with sigwait instead: it
// has a handler, or its main thread blocks the signal, as every thread it
// starts then does, and the signal waits for one of them to take it. (A
// thread inside sigwait shows the signal unblocked in /proc.)
bool wait_until_taking(measured_process &p, int signal_number, milliseconds limit);

// Reads the terminal until the text has appeared; the moment it was seen.
std::optional<clock_type::time_point> wait_for_text(measured_process &p, const std::string &text,
                                                    milliseconds limit);

// Waits for the end of the process; the moment it ended, nullopt on time-out.
std::optional<clock_type::time_point> wait_exit(measured_process &p, milliseconds limit);

// True when it ended by exit status 0.
bool exited_cleanly(const measured_process &p);

// CPU time of all its threads so far, to the nanosecond.
std::chrono::nanoseconds cpu_time(const measured_process &p);

// Peak resident memory so far (VmHWM), in KiB.
long peak_resident_kib(const measured_process &p);

// Resident memory now (VmRSS) of any process of ours, in KiB; 0 once it is gone.
long resident_kib(pid_t pid);

// Kills it if it still runs and releases what start() opened.
void finish(measured_process &p);

// A fresh temporary folder holding setup.ini with the given text.
std::string folder_with_setup(const std::string &setup_ini);

} // namespace bench
