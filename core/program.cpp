#include "program.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "console.h"

namespace {

void print_usage(const program_usage &usage, std::FILE *to) {
    std::fprintf(to, "usage: %s %s\n", usage.program, usage.synopsis);
}

int refuse(const program_usage &usage, const std::string &problem) {
    std::fprintf(stderr, "%s: %s\n", usage.program, problem.c_str());
    print_usage(usage, stderr);
    return 2;
}

bool is(const char *arg, const char *option) {
    return std::strcmp(arg, option) == 0;
}

bool program_flag(const program_usage &usage, const char *arg) {
    for (const char *flag : usage.flags) {
        if (is(arg, flag)) {
            return true;
        }
    }
    return false;
}

// -1 when arg is an option that needs no value and was taken; otherwise
// the status to exit with, or 1 when arg is none of those.
int take_flag(const program_usage &usage, const char *arg, program_options &options) {
    if (is(arg, "-h") || is(arg, "--help")) {
        print_usage(usage, stdout);
        std::fputs(usage.help != nullptr ? usage.help : "", stdout);
        return 0;
    }
    if (is(arg, "--version")) {
        std::printf("%s %s\n", usage.program, TARQ_VERSION);
        return 0;
    }
    if (program_flag(usage, arg)) {
        options.flags.emplace_back(arg);
        return -1;
    }
    return 1;
}

} // namespace

bool program_options::has(const char *flag) const {
    for (const std::string &given : flags) {
        if (given == flag) {
            return true;
        }
    }
    return false;
}

int read_program_options(int argc, char **argv, const program_usage &usage,
                         program_options &options) {
    options.config = usage.default_config;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') { // "-" names standard input or output
            if (static_cast<int>(options.operands.size()) == usage.operands) {
                return refuse(usage, std::string("unexpected argument '") + arg + "'");
            }
            options.operands.push_back(arg);
            continue;
        }
        const bool setup = usage.reads_setup && is(arg, "-s");
        const bool takes_value = setup || (usage.default_config != nullptr && is(arg, "-c"));
        if (takes_value && i + 1 >= argc) {
            return refuse(usage, std::string("'") + arg + "' needs a file name");
        }
        if (setup) {
            options.setup = argv[++i];
        } else if (takes_value) {
            options.config = argv[++i];
            options.config_named = true;
        } else if (const int status = take_flag(usage, arg, options); status != -1) {
            return status == 1 ? refuse(usage, std::string("unknown option '") + arg + "'")
                               : status;
        }
    }
    if (static_cast<int>(options.operands.size()) < usage.operands_needed) {
        return refuse(usage, "too few arguments");
    }
    return -1;
}

std::string setup_file_hint() {
    return "name the settings file with -s SETUP; a sample is " TARQ_SAMPLE_SETUP;
}

void report_setup_failure(const char *program, const device_facts &facts) {
    if (facts.failed_step != nullptr) {
        std::fprintf(stderr, "%s: %s() failed (status %d)\n", program, facts.failed_step,
                     facts.failed_status);
    } else {
        std::fprintf(stderr, "%s: no sensor to monitor\n", program);
    }
}

void wait_for_the_end() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

bool console_stop::ask(int reason) {
    int none = not_asked;
    if (!reason_.compare_exchange_strong(none, reason)) {
        return false;
    }
    reason_.notify_all();
    return true;
}

void console_stop::on_event(uint32_t code, std::chrono::milliseconds limit) {
    if (code == STOP_CTRL_BREAK) {
        return; // Ctrl+\ as in tarq-demo: ignored
    }
    ask(static_cast<int>(code));
    constexpr std::chrono::milliseconds step{10};
    for (auto waited = std::chrono::milliseconds{0}; !finished() && waited < limit;
         waited += step) {
        std::this_thread::sleep_for(step);
    }
}
