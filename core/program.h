// What every program of ours does around its own work: read its options,
// say why the device did not set up, and stop on a console event.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device_session.h"

struct program_options {
    const char *setup = "setup.ini";
    const char *config = nullptr;       // -c FILE, for a program that takes one
    bool config_named = false;          // whether -c named it
    std::vector<std::string> flags;     // the program's own flags given, in order
    std::vector<const char *> operands; // the arguments that are no option, in order

    bool has(const char *flag) const;
};

struct program_usage {
    const char *program;                     // its name, as messages start
    const char *synopsis;                    // what follows the name on the usage line
    const char *default_config;              // -c's file when none is named; null: no -c
    std::span<const char *const> flags = {}; // further options without a value
    const char *help = nullptr;              // what --help prints after the usage line
    bool reads_setup = true;                 // takes -s SETUP
    int operands = 0;                        // arguments beyond the options, at most
    int operands_needed = 0;                 // and at least
};

// Reads -s SETUP (where the program reads one), -c FILE (where it takes
// one), the program's own flags, its operands, -h/--help and --version. Returns -1 to go on;
// otherwise the status to exit with, once the answer is printed: 0 after help or the version (on
// standard output), 2 for anything else, named on standard error before
// the usage line.
int read_program_options(int argc, char **argv, const program_usage &usage,
                         program_options &options);

// What follows a settings file that cannot be read: how to name another,
// and where the sample installed with tarq-demo is.
std::string setup_file_hint();

// Why the set-up failed, as a line on standard error:
// "<program>: <step>() failed (status N)", or that no sensor was chosen.
void report_setup_failure(const char *program, const device_facts &facts);

// Never returns: for a thread that must not go on while the process ends.
[[noreturn]] void wait_for_the_end();

// What a program's console handler and its main share: the first reason
// to stop, and main's word that its shutdown is done. A program keeps one
// for the process; the handler calls on_event.
class console_stop {
public:
    static constexpr int not_asked = -1;

    // The first reason wins; true when this one did.
    bool ask(int reason);
    int reason() const { return reason_.load(); }
    bool asked() const { return reason() != not_asked; }
    void wait() const { reason_.wait(not_asked); }

    // From main, once the device is closed and the terminal given back.
    void finish() { finished_ = true; }
    bool finished() const { return finished_.load(); }

    // On the platform's event thread: Ctrl+Break is ignored; any other
    // event asks to stop, then main is given up to limit to finish, since
    // SIGHUP and SIGTERM end the process once the handler returns.
    void on_event(uint32_t code, std::chrono::milliseconds limit);

private:
    std::atomic<int> reason_{not_asked};
    std::atomic<bool> finished_{false};
};
