#include "program.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "console.h"

namespace {

int print_usage(const program_usage &usage, std::FILE *to, int status) {
    std::fputs(usage.text, to);
    return status;
}

} // namespace

int read_program_options(int argc, char **argv, const program_usage &usage,
                         program_options &options) {
    options.config = usage.default_config;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "-s") == 0 && has_value) {
            options.setup = argv[++i];
        } else if (usage.default_config != nullptr && std::strcmp(argv[i], "-c") == 0 &&
                   has_value) {
            options.config = argv[++i];
            options.config_named = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            return print_usage(usage, stdout, 0);
        } else {
            return print_usage(usage, stderr, 2);
        }
    }
    return -1;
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
