#include "dashboard_keys.h"

#include <algorithm>

namespace {

// The log's first event number, and the highest first line that still
// fills the screen.
struct log_bounds {
    uint64_t first_kept;
    uint64_t last_top;
};

log_bounds bounds_of(const dashboard_state &state, int rows) {
    const uint64_t first_kept = state.events_logged - state.events.size();
    const uint64_t shown = static_cast<uint64_t>(std::max(rows, 1));
    return {first_kept,
            std::max(first_kept,
                     state.events_logged > shown ? state.events_logged - shown : uint64_t{0})};
}

uint64_t top_of(const log_scroll &scroll, const log_bounds &b) {
    return scroll.following ? b.last_top : std::clamp(scroll.top, b.first_kept, b.last_top);
}

void scroll_log(log_scroll &scroll, dashboard_key key, const dashboard_state &state, int rows) {
    const log_bounds b = bounds_of(state, rows);
    const auto page = static_cast<int64_t>(std::max(rows, 1));
    auto top = static_cast<int64_t>(top_of(scroll, b));
    switch (key) {
    case dashboard_key::up:
        top -= 1;
        break;
    case dashboard_key::down:
        top += 1;
        break;
    case dashboard_key::page_up:
        top -= page;
        break;
    case dashboard_key::page_down:
        top += page;
        break;
    case dashboard_key::home:
        top = static_cast<int64_t>(b.first_kept);
        break;
    default: // end
        top = static_cast<int64_t>(b.last_top);
        break;
    }
    scroll.top = static_cast<uint64_t>(
        std::clamp(top, static_cast<int64_t>(b.first_kept), static_cast<int64_t>(b.last_top)));
    scroll.following = scroll.top >= b.last_top;
}

bool is_scroll(dashboard_key key) {
    return key == dashboard_key::up || key == dashboard_key::down ||
           key == dashboard_key::page_up || key == dashboard_key::page_down ||
           key == dashboard_key::home || key == dashboard_key::end;
}

void toggle(screen_view &view, screen_view to) {
    view = view == to ? screen_view::readings : to;
}

// Arrows and Enter on the readings and in the detail view.
bool select_or_open(dashboard_keys &keys, dashboard_key key) {
    if (keys.view == screen_view::detail) {
        if (key == dashboard_key::enter || key == dashboard_key::escape) {
            keys.view = screen_view::readings;
            return true;
        }
        return false;
    }
    if (keys.view != screen_view::readings) {
        return false;
    }
    if (key == dashboard_key::up || key == dashboard_key::down) {
        // Round the rows: Up on the first row selects the last.
        const int step = key == dashboard_key::up ? quantity_count - 1 : 1;
        keys.selected = (keys.selected + step) % quantity_count;
        return true;
    }
    if (key == dashboard_key::enter) {
        keys.view = screen_view::detail;
        return true;
    }
    return false;
}

} // namespace

key_effect apply_key(dashboard_keys &keys, dashboard_key key, const dashboard_state &state,
                     int log_rows) {
    if (key == dashboard_key::quit) {
        return key_effect::quit;
    }
    if (keys.view == screen_view::help && key != dashboard_key::resize) {
        keys.view = screen_view::readings; // any key leaves the help
        return key_effect::redraw;
    }
    if (select_or_open(keys, key)) {
        return key_effect::redraw;
    }
    if (keys.view == screen_view::events && is_scroll(key)) {
        scroll_log(keys.log, key, state, log_rows);
        return key_effect::redraw;
    }
    switch (key) {
    case dashboard_key::help:
        keys.view = screen_view::help;
        return key_effect::redraw;
    case dashboard_key::identities:
        toggle(keys.view, screen_view::identities);
        return key_effect::redraw;
    case dashboard_key::events:
        toggle(keys.view, screen_view::events);
        keys.log = log_scroll{}; // opened at the newest
        return key_effect::redraw;
    case dashboard_key::pause:
        keys.paused = !keys.paused;
        return key_effect::redraw;
    case dashboard_key::reset:
        return key_effect::reset;
    case dashboard_key::resize:
        return key_effect::redraw;
    default:
        return key_effect::none;
    }
}

log_window shown_events(const log_scroll &scroll, const dashboard_state &state, int rows) {
    const log_bounds b = bounds_of(state, rows);
    const uint64_t top = top_of(scroll, b);
    log_window w;
    w.first = static_cast<std::size_t>(top - b.first_kept);
    w.count = std::min(state.events.size() - w.first, static_cast<std::size_t>(std::max(rows, 0)));
    w.at_end = w.first + w.count == state.events.size();
    return w;
}
