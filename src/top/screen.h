// The dashboard's screen, drawn with ncurses from a copy of the state.
#pragma once

#include <sensorlib/tarq.h>

#include <chrono>
#include <string>
#include <vector>

#include "dashboard_state.h"
#include "device_session.h"

// What the set-up found; fixed once monitoring runs.
struct device_view : device_facts {
    std::string setup_path;
    std::chrono::milliseconds interval{1000};
};

enum class screen_view { readings, identities };

struct screen_options {
    bool colour = false;
    bool utf8 = false;
};

// The smallest terminal the dashboard is drawn on.
inline constexpr int screen_min_columns = 80;
inline constexpr int screen_min_lines = 22;

// Takes the terminal over; colour when it has colours and NO_COLOR is unset
// or empty.
screen_options start_screen(bool utf8);
// The next key, or ERR after wait_ms without one (KEY_RESIZE on a resize).
int next_key(int wait_ms);
void draw_screen(const device_view &device, const dashboard_state &state, screen_view view,
                 const screen_options &options, steady_time now);
// Gives the terminal back as it was.
void end_screen();
