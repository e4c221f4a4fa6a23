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
#include "stderr_capture.h"
#include "terminal_check.h"

namespace {

using std::chrono::milliseconds;

// Redraws at most this often, whatever the interval.
constexpr milliseconds redraw_gap{100};

// Shared by the event thread, which reports a code, and the main loop, which polls asked(). It is
// global because the handler receives nothing but the code.
console_stop stop; // the console event that asked to stop, or q

// On the platform's event thread. SIGHUP and SIGTERM end the process once
// this returns, so it waits for the terminal to be given back first.
int on_console_event(uint32_t code) {
    stop.on_event(code, std::chrono::seconds(3));
    return 1;
}

// Hands the library the callback, so start_feed must have run before. A failure is reported on
// standard error, which is still free because the screen is not up yet.
bool set_up(const ini_setting &config, device_view &device) {
    if (set_up_device(config, top_data_callback, device)) {
        return true;
    }
    report_setup_failure("tarq-top", device);
    return false;
}

// Needs device.code_words filled in first, as status_text takes its wording for failed queries
// from them.
void log_set_up(const device_view &device) {
    log_feed_event("set-up: library version " +
                   (device.version_status == 0
                        ? device.version
                        : "unknown (status " + std::to_string(device.version_status) + ")"));
    for (const identity_row &row : device.identities) {
        log_feed_event(std::string("set-up: ") + row.kind.name +
                       (row.status == 0 ? " identified"
                                        : " identity query failed (status " +
                                              status_text(row.status, device.code_words) + ")"));
    }
    log_feed_event("set-up: monitoring started, setup interval " +
                   std::to_string(device.interval.count()) + " ms" +
                   (device.check_status ? ", status bytes checked" : ""));
}

// The rows' quiet states as the log follows them: a change is worth a
// redraw and an event.
bool log_row_changes(const device_view &device, const dashboard_state &state, steady_time now,
                     watched_rows &rows) {
    const watched_rows now_rows = rows_to_watch(state, device.mask, now, device.interval);
    for (std::string &text : row_change_events(rows, now_rows)) {
        log_feed_event(std::move(text));
    }
    // Compared before rows is overwritten, so each change is reported once and the next turn
    // starts from the new states.
    const bool changed = now_rows != rows;
    rows = now_rows;
    return changed;
}

// Depending on the terminal's modes, Enter arrives as a carriage return, a line feed or the
// keypad's code.
bool is_enter(int key) {
    return key == '\n' || key == '\r' || key == KEY_ENTER;
}

// Keys without a binding still come back as other rather than being dropped, because any key
// closes the help.
dashboard_key key_of(int key) {
    struct binding {
        int key;
        dashboard_key means;
    };
    static const binding bindings[] = {
        {'q', dashboard_key::quit},
        {'Q', dashboard_key::quit},
        {KEY_F(10), dashboard_key::quit},
        {'?', dashboard_key::help},
        {'h', dashboard_key::help},
        {KEY_F(1), dashboard_key::help},
        {' ', dashboard_key::pause},
        {'e', dashboard_key::events},
        {'E', dashboard_key::events},
        {'i', dashboard_key::identities},
        {'I', dashboard_key::identities},
        {'r', dashboard_key::reset},
        {'R', dashboard_key::reset},
        {KEY_UP, dashboard_key::up},
        {KEY_DOWN, dashboard_key::down},
        {KEY_PPAGE, dashboard_key::page_up},
        {KEY_NPAGE, dashboard_key::page_down},
        {KEY_HOME, dashboard_key::home},
        {KEY_END, dashboard_key::end},
        {27, dashboard_key::escape},
        {KEY_RESIZE, dashboard_key::resize},
    };
    if (is_enter(key)) {
        return dashboard_key::enter;
    }
    for (const binding &b : bindings) {
        if (b.key == key) {
            return b.means;
        }
    }
    return dashboard_key::other;
}

// Returns whether the screen needs drawing again. shown must be the state on the screen, frozen or
// live, because scrolling the log depends on the events the user sees.
bool handle_key(int key, dashboard_keys &keys, const dashboard_state &shown) {
    if (key == ERR) {
        return false;
    }
    switch (apply_key(keys, key_of(key), shown, event_rows())) {
    case key_effect::quit:
        stop.ask(static_cast<int>(STOP_FROM_MAIN));
        return true;
    case key_effect::reset:
        // Acts on the feed's own state; the loop picks up the result with its next
        // copy_if_changed.
        reset_feed_statistics();
        return true;
    case key_effect::redraw:
        return true;
    case key_effect::none:
        break;
    }
    return false;
}

// What is drawn: the live state, or the one frozen by a pause.
struct dashboard_view {
    dashboard_state live;
    dashboard_state frozen;
    screen_moment moment;
    int64_t callbacks_at_pause = 0;
};

bool follow_pause(dashboard_view &v, bool paused, steady_time now) {
    // moment.paused still holds the last turn's value here, so this runs once, on the turn where
    // the pause begins. Setting it earlier would mean the state was never frozen.
    if (paused && !v.moment.paused) {
        v.frozen = v.live;
        // The time is frozen with the state; otherwise the rows of a paused screen would go stale.
        v.moment.now = now;
        v.callbacks_at_pause = v.live.callbacks;
    }
    v.moment.paused = paused;
    if (!paused) {
        v.moment.now = now;
        return false;
    }
    // Counted from the callbacks in the frozen copy: 500 then and 512 now show as 12 reports
    // since. A redraw is due only when this number moves.
    const int64_t since = feed_callbacks() - v.callbacks_at_pause;
    const bool changed = since != v.moment.reports_since_pause;
    v.moment.reports_since_pause = since;
    return changed;
}

// Draws when something changed: a round, a key, a resize, a sensor going
// stale; never more often than redraw_gap.
void run_dashboard(const device_view &device, const screen_options &options) {
    dashboard_view v;
    // All bits set, so that the empty copy matches no state of the feed and the first
    // copy_if_changed fills it.
    v.live.generation = ~uint64_t{0};
    dashboard_keys keys;
    steady_time last_draw{};
    bool dirty = true;
    watched_rows rows =
        rows_to_watch(v.live, device.mask, std::chrono::steady_clock::now(), device.interval);
    while (!stop.asked()) {
        const steady_time now = std::chrono::steady_clock::now();
        // In these lines the call stands left of the ||, so it runs even when dirty is already
        // true; the other way round, short-circuiting would skip it. The copy comes first because
        // the row changes and the pause both work on v.live.
        dirty = copy_if_changed(v.live) || dirty;
        dirty = follow_terminal_size() || dirty;
        dirty = log_row_changes(device, v.live, now, rows) || dirty;
        dirty = follow_pause(v, keys.paused, now) || dirty;
        v.moment.selected = keys.selected;
        v.moment.log = keys.log;
        const auto since = std::chrono::duration_cast<milliseconds>(now - last_draw);
        if (dirty && since >= redraw_gap) {
            draw_screen(device, keys.paused ? v.frozen : v.live, keys.view, options, v.moment);
            last_draw = now;
            dirty = false;
        }
        // A change that comes too soon waits for the rest of the gap: 30 ms after the last draw,
        // the key wait is 70 ms. At least 1 ms is passed, so the loop does not spin. The wait also
        // bounds how long a stop request goes unnoticed, to about 100 ms.
        const milliseconds wait = dirty ? redraw_gap - since : redraw_gap;
        const int key = next_key(static_cast<int>(wait.count() > 0 ? wait.count() : 1));
        dirty = handle_key(key, keys, keys.paused ? v.frozen : v.live) || dirty;
    }
}

const char *const top_flags[] = {"--no-color", "--ascii", "--utc"};
const char *const top_help = "The module's readings on one screen, live, in a terminal.\n"
                             "  -s SETUP     the settings file (default setup.ini)\n"
                             "  --no-color   no colours, as with NO_COLOR set\n"
                             "  --ascii      units and sparklines in ASCII whatever the locale\n"
                             "  --utc        times in UTC, not local time with its zone\n"
                             "  -h, --help   this text\n"
                             "  --version    print the version and exit\n"
                             "Keys: ? (or h, F1) on the screen lists them.\n";

// The library's standard error while the screen is up: into the event log,
// and written out once the terminal is given back.
void print_taken_lines() {
    for (const std::string &line : give_back_standard_error()) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

// Returns 0 when the dashboard can be drawn, otherwise the exit status 2. The streams are checked
// first, since TERM says nothing about output that goes to a file or a pipe.
int refuse_terminal() {
    if (!standard_streams_are_terminal()) {
        std::fputs("tarq-top: needs a terminal on standard input and output "
                   "(tarq-demo prints the readings as lines)\n",
                   stderr);
        return 2;
    }
    if (const std::string why = terminal_unfit(); !why.empty()) {
        std::fprintf(stderr,
                     "tarq-top: %s, so the screen cannot be drawn "
                     "(tarq-demo prints the readings as lines)\n",
                     why.c_str());
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    program_options options;
    // A negative status means go on; zero or more is the exit status, and the program ends here.
    if (const int status = read_program_options(
            argc, argv,
            {"tarq-top", "[-s SETUP] [--no-color] [--ascii] [--utc]", nullptr, top_flags, top_help},
            options);
        status >= 0) {
        return status;
    }
    const char *setup_path = options.setup;
    // Must come before curses starts, which takes the character encoding from the locale, and
    // before locale_is_utf8 is asked.
    std::setlocale(LC_ALL, "");
    if (const int status = refuse_terminal(); status != 0) {
        return status;
    }
    ini_setting config;
    if (parse_setup_file(setup_path, config) < 0) {
        std::fprintf(stderr, "tarq-top: cannot open %s; %s\n", setup_path,
                     setup_file_hint().c_str());
        return 1;
    }
    device_view device;
    device.setup_path = setup_path;
    // A zero or negative setting becomes 1 ms, so the interval is always positive.
    device.interval = milliseconds(config.interval > 0 ? config.interval : 1);
    device.check_status = config.check_status != 0;
    // The feed and the console handler are in place before the set-up, because readings and a
    // request to stop can both arrive while it is still running.
    start_feed(std::chrono::steady_clock::now());
    register_console_handler(on_console_event);
    if (!set_up(config, device)) {
        // Also called after a failed set-up, which may have stopped halfway with the device open.
        stop_and_close_device();
        return 1;
    }
    device.code_words = library_code_words();
    feed_code_words(device.code_words);
    log_set_up(device);
    // Taken after the set-up, whose failures must reach the user directly, and before the screen
    // starts, so that no library message is written across it.
    take_standard_error([](const std::string &line) { log_feed_event("stderr: " + line); });
    screen_options screen = start_screen(locale_is_utf8() && !options.has("--ascii"),
                                         !options.has("--no-color") && !no_colour_asked());
    screen.utc = options.has("--utc");
    run_dashboard(device, screen);
    // The device closes while standard error is still captured, so its last messages are kept. The
    // taken lines are printed only after end_screen, on the terminal as the user had it.
    stop_and_close_device();
    end_screen();
    std::fflush(stdout);
    print_taken_lines();
    // Comes after the terminal is given back, because the event thread may be holding up the end
    // of the process until then.
    stop.finish();
    if (stop.reason() == static_cast<int>(STOP_FROM_MAIN) ||
        stop.reason() == static_cast<int>(STOP_CTRL_C)) {
        return 0;
    }
    wait_for_the_end(); // the signal's default action ends us
}
