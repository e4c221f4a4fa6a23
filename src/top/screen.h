// The dashboard's screen, drawn with ncurses from a copy of the state.
#pragma once

#include <sensorlib/tarq.h>
#include <sensorlib/tarq_code_words.h>

#include <chrono>
#include <string>
#include <vector>

#include "dashboard_keys.h"
#include "dashboard_state.h"
#include "device_session.h"
#include "sensor_kinds.h"

// What the set-up found; fixed once monitoring runs.
struct device_view : device_facts {
    std::string setup_path;
    std::chrono::milliseconds interval{1000}; // the setup's
    bool check_status = false;
    const TarqCodeWords *code_words = nullptr; // the library's, if it hands them over
};

struct screen_options {
    bool colour = false;
    bool utf8 = false;
    bool utc = false; // times in UTC, not local time with its zone
};

// What the screen shows beside the state.
struct screen_moment {
    steady_time now{};
    bool paused = false;
    int64_t reports_since_pause = 0;
    int selected = 0; // the quantity the arrow keys chose
    log_scroll log;   // the event log's place
};

// The dashboard's lines: one row per quantity from readings_top, the Air
// Quality Index's line, three of errors, three of the bands' sources, a
// blank line and the keys; so a quantity more is a line more.
inline constexpr int readings_top = 4;
inline constexpr int aqi_row = readings_top + quantity_count;
inline constexpr int errors_top = aqi_row + 1;
inline constexpr int footer_top = errors_top + 3;
inline constexpr int keys_line = footer_top + 4;

// The smallest terminal the dashboard is drawn on.
inline constexpr int screen_min_columns = 80;
inline constexpr int screen_min_lines = keys_line + 1;

// The events the log's screen holds at the terminal's size.
int event_rows();

// Whether NO_COLOR asks for no colour: set and not empty.
bool no_colour_asked();

// Takes the terminal over; colour when it has colours and want_colour.
screen_options start_screen(bool utf8, bool want_colour);
// Takes the terminal's size as it is now where the screen library was not
// told of a change: a resize whose signal came while the screen was being
// set up, before the library listened, is otherwise never seen. True when
// the size changed.
bool follow_terminal_size();
// The next key, or ERR after wait_ms without one (KEY_RESIZE on a resize).
int next_key(int wait_ms);
void draw_screen(const device_view &device, const dashboard_state &state, screen_view view,
                 const screen_options &options, const screen_moment &moment);
// Gives the terminal back as it was.
void end_screen();

// A wall-clock time as the screen shows it: "HH:MM:SS ZONE".
std::string clock_text(wall_time at, bool utc);
