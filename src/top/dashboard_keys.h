// What a key does to the dashboard: the view shown, the quantity selected,
// the event log's scroll. Apart from the screen library, for the tests: the
// program turns its terminal's keys into dashboard_key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dashboard_state.h"

enum class screen_view { readings, identities, help, events, detail };

enum class dashboard_key {
    quit,
    help,
    pause,
    events,
    identities,
    reset,
    up,
    down,
    page_up,
    page_down,
    home,
    end,
    enter,
    escape,
    resize,
    other,
};

// The event log's place. At the bottom it follows new events; scrolled up
// it stays on the same events while new ones come.
struct log_scroll {
    bool following = true;
    uint64_t top = 0; // scrolled up: the number of the first event shown
};

struct dashboard_keys {
    screen_view view = screen_view::readings;
    bool paused = false;
    int selected = 0; // a quantity, always one of them
    log_scroll log;
};

enum class key_effect { none, redraw, quit, reset };

// log_rows: the events the log's screen holds.
key_effect apply_key(dashboard_keys &keys, dashboard_key key, const dashboard_state &state,
                     int log_rows);

// The events shown: indexes into state.events.
struct log_window {
    std::size_t first = 0;
    std::size_t count = 0;
    bool at_end = true; // the newest event is shown
};
log_window shown_events(const log_scroll &scroll, const dashboard_state &state, int rows);
