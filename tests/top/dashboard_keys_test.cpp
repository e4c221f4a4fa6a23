// What keys do to the dashboard's view, and the rows' changes the event
// log tells, judged at the pace the device delivers at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dashboard_keys.h"

namespace {

using std::chrono::milliseconds;

const steady_time t0{};
const wall_time w0{};

dashboard_state with_events(int count) {
    dashboard_state s;
    for (int i = 0; i < count; ++i) {
        log_event(s, w0, "event " + std::to_string(i));
    }
    return s;
}

void press(dashboard_keys &keys, const std::vector<dashboard_key> &presses,
           const dashboard_state &s, int rows = 10) {
    for (const dashboard_key k : presses) {
        apply_key(keys, k, s, rows);
    }
}

using k = dashboard_key;

// The arrows walk the rows round: Up on the first selects the last, Down on
// the last the first; Enter opens the selected row's detail.
TEST(DashboardKeys, ArrowsSelectARowRoundTheTable) {
    struct selection_case {
        const char *name;
        std::vector<dashboard_key> presses;
        int selected;
        screen_view view;
    };
    const int last = quantity_count - 1;
    const selection_case cases[] = {
        {"nothing pressed", {}, 0, screen_view::readings},
        {"Up on the first row", {k::up}, last, screen_view::readings},
        {"Up on the first row, then Enter", {k::up, k::enter}, last, screen_view::detail},
        {"Up twice", {k::up, k::up}, last - 1, screen_view::readings},
        {"Down three times, then Enter",
         {k::down, k::down, k::down, k::enter},
         3,
         screen_view::detail},
        {"Down on the last row", {k::up, k::down}, 0, screen_view::readings},
        {"arrows in the detail view", {k::enter, k::up, k::up}, 0, screen_view::detail},
        {"Esc leaves the detail", {k::down, k::enter, k::escape}, 1, screen_view::readings},
        {"arrows in the log leave the row",
         {k::events, k::up, k::events},
         0,
         screen_view::readings},
    };
    const dashboard_state s = with_events(30);
    for (const selection_case &c : cases) {
        dashboard_keys keys;
        press(keys, c.presses, s);
        EXPECT_EQ(keys.selected, c.selected) << c.name;
        EXPECT_EQ(keys.view, c.view) << c.name;
    }
}

// The log's window over 30 events, 10 rows a screen.
TEST(DashboardKeys, LogScrollsAsAPagerDoes) {
    struct scroll_case {
        const char *name;
        std::vector<dashboard_key> presses; // after e
        std::size_t first;
        bool at_end;
    };
    const scroll_case cases[] = {
        {"opened", {}, 20, true},
        {"Up", {k::up}, 19, false},
        {"Up, Down", {k::up, k::down}, 20, true},
        {"Down at the end", {k::down}, 20, true},
        {"PgUp", {k::page_up}, 10, false},
        {"PgUp twice", {k::page_up, k::page_up}, 0, false},
        {"PgUp past the top", {k::page_up, k::page_up, k::page_up}, 0, false},
        {"Up at the top", {k::home, k::up}, 0, false},
        {"Home", {k::home}, 0, false},
        {"Home, PgDn", {k::home, k::page_down}, 10, false},
        {"Home, PgDn past the end", {k::home, k::page_down, k::page_down, k::page_down}, 20, true},
        {"Home, End", {k::home, k::end}, 20, true},
        {"e again and e opens at the end", {k::home, k::events, k::events}, 20, true},
    };
    const dashboard_state s = with_events(30);
    for (const scroll_case &c : cases) {
        dashboard_keys keys;
        press(keys, {k::events}, s);
        press(keys, c.presses, s);
        const log_window w = shown_events(keys.log, s, 10);
        EXPECT_EQ(w.first, c.first) << c.name;
        EXPECT_EQ(w.count, 10u) << c.name;
        EXPECT_EQ(w.at_end, c.at_end) << c.name;
        EXPECT_EQ(keys.view, screen_view::events) << c.name;
    }
}

// At the end the log follows new events; scrolled up it stays on the same
// ones, also while the oldest are dropped, until it reaches the oldest kept.
TEST(DashboardKeys, LogFollowsNewEventsOnlyAtTheEnd) {
    dashboard_state s = with_events(30);
    dashboard_keys at_end;
    dashboard_keys scrolled;
    press(at_end, {k::events}, s);
    press(scrolled, {k::events, k::page_up}, s);
    ASSERT_EQ(shown_events(scrolled.log, s, 10).first, 10u);
    for (int i = 0; i < 5; ++i) {
        log_event(s, w0, "new");
    }
    EXPECT_EQ(shown_events(at_end.log, s, 10).first, 25u);
    EXPECT_TRUE(shown_events(at_end.log, s, 10).at_end);
    EXPECT_EQ(s.events[shown_events(scrolled.log, s, 10).first].text, "event 10");
    EXPECT_FALSE(shown_events(scrolled.log, s, 10).at_end);
    for (std::size_t i = 0; i < events_kept; ++i) {
        log_event(s, w0, "more");
    }
    EXPECT_EQ(shown_events(scrolled.log, s, 10).first, 0u); // its events dropped: the oldest kept
    EXPECT_EQ(shown_events(at_end.log, s, 10).first, events_kept - 10);
}

TEST(DashboardKeys, ShortLogFillsFromTheTop) {
    const dashboard_state s = with_events(3);
    dashboard_keys keys;
    press(keys, {k::events, k::page_up, k::up}, s);
    const log_window w = shown_events(keys.log, s, 10);
    EXPECT_EQ(w.first, 0u);
    EXPECT_EQ(w.count, 3u);
    EXPECT_TRUE(w.at_end);
    EXPECT_EQ(shown_events(keys.log, dashboard_state{}, 10).count, 0u);
}

void round_at(dashboard_state &s, steady_time at, int32_t co_error) {
    const uint8_t co2[] = {0x02, 0xFF};
    const uint8_t co[] = {0x00, 0x07};
    SensorReading r{co2, 2, nullptr, 0, 0};
    record_callback(s, 0, SENSOR_CO2, &r, at, w0);
    r.first_data = co;
    record_callback(s, co_error, SENSOR_CO, co_error == 0 ? &r : nullptr, at, w0);
}

// The log tells a row's change in its row's word, at the pace the device
// delivers at: rounds 1 s apart against a setup of 100 ms are not stale
// half a second after the last.
TEST(DashboardKeys, RowChangesLoggedAtTheDeliveredPace) {
    struct change_case {
        const char *name;
        int gap_ms;        // between rounds
        const char *co;    // a round's CO: r a reading, e an error report
        int look_after_ms; // after the last round
        std::vector<std::string> events;
    };
    const change_case cases[] = {
        {"paced slower than the setup, between rounds", 1000, "rrrrr", 500, {}},
        {"paced slower than the setup, three rounds missed",
         1000,
         "rrrrr",
         3500,
         {"CO2 stale: no reading for three intervals", "CO stale: no reading for three intervals"}},
        {"at the setup's pace, three intervals missed",
         100,
         "rrrrr",
         350,
         {"CO2 stale: no reading for three intervals", "CO stale: no reading for three intervals"}},
        {"errors after readings",
         100,
         "rrree",
         250,
         {"CO failing: no reading for three intervals, error reports since"}},
        {"errors only: the error report tells", 100, "eeeee", 250, {}},
    };
    for (const change_case &c : cases) {
        dashboard_state s;
        steady_time at = t0;
        for (const char *co = c.co; *co != '\0'; ++co) {
            at += milliseconds(c.gap_ms);
            round_at(s, at, *co == 'r' ? 0 : -7);
        }
        const uint32_t mask = SENSOR_CO2 | SENSOR_CO;
        const watched_rows before = rows_to_watch(s, mask, at, milliseconds(100));
        const watched_rows after =
            rows_to_watch(s, mask, at + milliseconds(c.look_after_ms), milliseconds(100));
        EXPECT_EQ(row_change_events(before, after), c.events) << c.name;
    }
}

TEST(DashboardKeys, RecoveryLoggedOnceReadingsComeAgain) {
    dashboard_state s;
    round_at(s, t0 + milliseconds(100), 0);
    const uint32_t mask = SENSOR_CO2 | SENSOR_CO;
    const watched_rows quiet = rows_to_watch(s, mask, t0 + milliseconds(1000), milliseconds(100));
    round_at(s, t0 + milliseconds(1100), 0);
    const watched_rows back = rows_to_watch(s, mask, t0 + milliseconds(1150), milliseconds(100));
    EXPECT_EQ(row_change_events(quiet, back),
              (std::vector<std::string>{"CO2 recovered: fresh readings again",
                                        "CO recovered: fresh readings again"}));
}

} // namespace
