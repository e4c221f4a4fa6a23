// tarq-top: the device's readings as a live full-screen dashboard.
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <thread>

#include <curses.h>

#include "console.h"
#include "device_session.h"
#include "live_feed.h"
#include "program.h"
#include "screen.h"
#include "setup_file.h"

namespace {

using std::chrono::milliseconds;

// Redraws at most this often, whatever the interval.
constexpr milliseconds redraw_gap{100};

console_stop stop; // the console event that asked to stop, or q

// On the platform's event thread. SIGHUP and SIGTERM end the process once
// this returns, so it waits for the terminal to be given back first.
int on_console_event(uint32_t code) {
    stop.on_event(code, std::chrono::seconds(3));
    return 1;
}

bool set_up(const ini_setting &config, device_view &device) {
    if (set_up_device(config, top_data_callback, device)) {
        return true;
    }
    report_setup_failure("tarq-top", device);
    return false;
}

// Which quantities are stale now, one bit each: a change is worth a redraw.
unsigned stale_bits(const device_view &device, const dashboard_state &state, steady_time now) {
    unsigned bits = 0;
    for (int i = 0; i < quantity_count; ++i) {
        bits |= is_stale(state.quantities[i], now, device.interval) ? 1u << i : 0u;
    }
    return bits;
}

bool handle_key(int key, screen_view &view) {
    switch (key) {
    case 'q':
    case 'Q':
        stop.ask(static_cast<int>(STOP_FROM_MAIN));
        return true;
    case 'i':
    case 'I':
        view = view == screen_view::readings ? screen_view::identities : screen_view::readings;
        return true;
    case 'r':
    case 'R':
        reset_feed_statistics();
        return true;
    case KEY_RESIZE:
        return true;
    default:
        return false;
    }
}

// Draws when something changed: a round, a key, a resize, a sensor going
// stale; never more often than redraw_gap.
void run_dashboard(const device_view &device, const screen_options &options) {
    dashboard_state shown;
    shown.generation = ~uint64_t{0};
    screen_view view = screen_view::readings;
    steady_time last_draw{};
    bool dirty = true;
    unsigned stale = 0;
    while (!stop.asked()) {
        const steady_time now = std::chrono::steady_clock::now();
        dirty = copy_if_changed(shown) || dirty;
        const unsigned stale_now = stale_bits(device, shown, now);
        dirty = dirty || stale_now != stale;
        stale = stale_now;
        const auto since = std::chrono::duration_cast<milliseconds>(now - last_draw);
        if (dirty && since >= redraw_gap) {
            draw_screen(device, shown, view, options, now);
            last_draw = now;
            dirty = false;
        }
        const milliseconds wait = dirty ? redraw_gap - since : redraw_gap;
        dirty = handle_key(next_key(static_cast<int>(wait.count() > 0 ? wait.count() : 1)), view) ||
                dirty;
    }
}

} // namespace

int main(int argc, char **argv) {
    program_options options;
    if (const int status =
            read_program_options(argc, argv, {"tarq-top", "[-s SETUP]", nullptr}, options);
        status >= 0) {
        return status;
    }
    const char *setup_path = options.setup;
    std::setlocale(LC_ALL, "");
    if (!standard_streams_are_terminal()) {
        std::fputs("tarq-top: needs a terminal on standard input and output "
                   "(tarq-demo prints the readings as lines)\n",
                   stderr);
        return 2;
    }
    ini_setting config;
    if (parse_setup_file(setup_path, config) < 0) {
        std::fprintf(stderr, "tarq-top: cannot open %s\n", setup_path);
        return 1;
    }
    device_view device;
    device.setup_path = setup_path;
    device.interval = milliseconds(config.interval > 0 ? config.interval : 1);
    start_feed(std::chrono::steady_clock::now());
    register_console_handler(on_console_event);
    if (!set_up(config, device)) {
        stop_and_close_device();
        return 1;
    }
    const screen_options screen = start_screen(locale_is_utf8());
    run_dashboard(device, screen);
    stop_and_close_device();
    end_screen();
    std::fflush(stdout);
    stop.finish();
    if (stop.reason() == static_cast<int>(STOP_FROM_MAIN) ||
        stop.reason() == static_cast<int>(STOP_CTRL_C)) {
        return 0;
    }
    wait_for_the_end(); // the signal's default action ends us
}
