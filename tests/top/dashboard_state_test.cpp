// The dashboard's state as callbacks arrive: values per quantity through the
// program's conversions, statistics, history, errors, staleness, reset.
#include <gtest/gtest.h>

#include <vector>

#include "aqi_line.h"
#include "dashboard_state.h"
#include "unknown_kind.h"

namespace {

using std::chrono::milliseconds;

// The steady time is value-initialised rather than read from a clock, and the tests add fixed
// offsets to it, so ages, spans and intervals come out the same on each run. The history test also
// needs this start to fall in span 0.
const steady_time t0{};
const wall_time w0{};

// Owns a reading's bytes, since SensorReading itself carries only pointers and lengths. An empty
// vector stands for an area the reading does not have.
struct delivered {
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    uint8_t status = 0;
};

// Passes the bytes on as a successful callback (code 0), with an empty area as null and length 0.
// The tests often pass d as a temporary, so the pointers in r are good only during the call.
void deliver(dashboard_state &s, uint32_t kind, const delivered &d, steady_time at = t0) {
    SensorReading r{};
    r.first_data = d.first.empty() ? nullptr : d.first.data();
    r.first_len = static_cast<int32_t>(d.first.size());
    r.second_data = d.second.empty() ? nullptr : d.second.data();
    r.second_len = static_cast<int32_t>(d.second.size());
    r.status = d.status;
    record_callback(s, 0, kind, &r, at, w0);
}

// The result refers into s, so a test can take it once and see what later deliveries and resets do
// to it; it must not outlive s. The enumerator's number is the index into quantities.
const quantity_stats &of(const dashboard_state &s, quantity q) {
    return s.quantities[static_cast<int>(q)];
}

// One row checks one quantity, so PM and TH, which fill two each, have two rows with the same
// bytes.
struct kind_case {
    uint32_t kind;
    delivered reading;
    quantity q;
    // The stored integer, not the value in the unit: PM2.5's bytes 00 86 are 134, which stands for
    // 13.4 ug/m3.
    int32_t fixed;
    bool has_status;
};

TEST(DashboardState, EachKindFillsItsQuantities) {
    // Two bytes make a number with the high byte first: 05 DC is 5 * 256 + 220 = 1500. PM2.5 comes
    // from the first area and PM10 from the second, while TH has both its values in the first
    // area, temperature before humidity.
    const kind_case cases[] = {
        {SENSOR_HCHO, {{0x00, 0x04}, {}, 9}, quantity::hcho, 4, false},
        {SENSOR_PM, {{0x00, 0x86}, {0x00, 0xCF}, 0}, quantity::pm2_5, 134, false},
        {SENSOR_PM, {{0x00, 0x86}, {0x00, 0xCF}, 0}, quantity::pm10, 207, false},
        {SENSOR_CO2, {{0x05, 0xDC}, {}, 3}, quantity::co2, 1500, true},
        {SENSOR_TVOC, {{0x00, 0xC7}, {}, 1}, quantity::tvoc, 199, true},
        {SENSOR_TH,
         {{0x62, 0xB3, 0x68, 0x73}, {}, 0},
         quantity::temperature,
         th_temperature(0x62B3),
         false},
        {SENSOR_TH,
         {{0x62, 0xB3, 0x68, 0x73}, {}, 0},
         quantity::humidity,
         th_humidity(0x6873),
         false},
    };
    for (const kind_case &c : cases) {
        dashboard_state s;
        deliver(s, c.kind, c.reading);
        EXPECT_TRUE(of(s, c.q).seen) << unit_of(c.q).name;
        EXPECT_EQ(of(s, c.q).now, c.fixed) << unit_of(c.q).name;
        EXPECT_EQ(of(s, c.q).has_status, c.has_status) << unit_of(c.q).name;
        // The HCHO row delivers a status of 9 and still expects none to be kept, so the status is
        // compared only for the kinds that have one.
        if (c.has_status) {
            EXPECT_EQ(of(s, c.q).status, c.reading.status) << unit_of(c.q).name;
        }
        // Counting the seen quantities over the whole table catches a reading that also lands in a
        // row it does not belong to.
        int seen = 0;
        for (const quantity_stats &q : s.quantities) {
            seen += q.seen ? 1 : 0;
        }
        EXPECT_EQ(seen, c.kind == SENSOR_PM || c.kind == SENSOR_TH ? 2 : 1) << unit_of(c.q).name;
    }
}

TEST(DashboardState, StatisticsAndResetKeepTheLatestValue) {
    dashboard_state s;
    // The smallest value comes in the middle, so a minimum that just took the first or the latest
    // value would fail. The mean is 21 / 3 = 7.
    for (const uint8_t v : {uint8_t{7}, uint8_t{3}, uint8_t{11}}) {
        deliver(s, SENSOR_CO, {{0x00, v}, {}, 0});
    }
    const quantity_stats &co = of(s, quantity::co);
    EXPECT_EQ(co.min, 3);
    EXPECT_EQ(co.max, 11);
    EXPECT_DOUBLE_EQ(mean_of(co), 7.0);
    EXPECT_EQ(co.now, 11);
    // The reset clears the count and the history but leaves the latest value, and co still refers
    // to the same entry, so the checks below read the state after it.
    reset_statistics(s);
    EXPECT_EQ(co.count, 0);
    EXPECT_EQ(co.now, 11);
    EXPECT_TRUE(co.history.empty());
    deliver(s, SENSOR_CO, {{0x00, 20}, {}, 0});
    EXPECT_EQ(co.min, 20); // not the value from before the reset
    EXPECT_EQ(co.max, 20);
}

// Means that are not whole numbers: a mean by integer division reads
// 3 for 3, 4 and 1 for 1, 1, 2.
TEST(DashboardState, MeanKeepsItsFraction) {
    struct mean_case {
        std::vector<uint8_t> values;
        double mean;
    };
    // A zero counts as a reading like any other: 10, 0, 0, 1 is 11 / 4 = 2.75, where skipping the
    // zeros would give 5.5.
    const mean_case cases[] = {
        {{3, 4}, 3.5},
        {{1, 1, 2}, 4.0 / 3.0},
        {{10, 0, 0, 1}, 2.75},
    };
    for (const mean_case &c : cases) {
        dashboard_state s;
        for (const uint8_t v : c.values) {
            deliver(s, SENSOR_CO, {{0x00, v}, {}, 0});
        }
        EXPECT_DOUBLE_EQ(mean_of(of(s, quantity::co)), c.mean) << c.values.size() << " values";
    }
}

// Entries stand in the order their kinds first failed, and a repeat updates its own entry: CO, O3,
// CO gives two entries, with CO first at a count of 2 and its code -7 replaced by -9. An error
// report alone does not make a quantity seen.
TEST(DashboardState, ErrorsCountedPerKindWithTheLastCode) {
    dashboard_state s;
    record_callback(s, -7, SENSOR_CO, nullptr, t0, w0);
    record_callback(s, -4, SENSOR_O3, nullptr, t0, w0);
    record_callback(s, -9, SENSOR_CO, nullptr, t0, w0);
    ASSERT_EQ(s.errors.size(), 2u);
    EXPECT_EQ(s.errors[0].kind, SENSOR_CO);
    EXPECT_EQ(s.errors[0].count, 2);
    EXPECT_EQ(s.errors[0].last_code, -9);
    EXPECT_EQ(s.errors[1].count, 1);
    EXPECT_EQ(s.last_error_kind, SENSOR_CO);
    EXPECT_EQ(s.last_error_code, -9);
    EXPECT_FALSE(of(s, quantity::co).seen);
    reset_statistics(s);
    EXPECT_TRUE(s.errors.empty());
    EXPECT_FALSE(s.has_last_error);
}

// The log names a report's code with the words the library handed over.
TEST(DashboardState, LoggedErrorCodesInTheLibrarysWords) {
    // The table leaves out -7 on purpose: a code without words, like a state without a table, must
    // be logged as the bare number. The state is given only a pointer, so the table has to outlive
    // it.
    const TarqCodeWord reports[] = {{-4, "not attached"}, {-10, "injected error"}};
    const TarqCodeWords handed{nullptr, 0, reports, std::size(reports)};
    struct logged_case {
        const TarqCodeWords *words;
        int32_t code;
        const char *want;
    };
    const logged_case cases[] = {
        {&handed, -4, "CO error report, code -4 (not attached)"},
        {&handed, -10, "CO error report, code -10 (injected error)"},
        {&handed, -7, "CO error report, code -7"},
        {nullptr, -4, "CO error report, code -4"},
    };
    for (const logged_case &c : cases) {
        dashboard_state s;
        s.code_words = c.words;
        record_callback(s, c.code, SENSOR_CO, nullptr, t0, w0);
        ASSERT_EQ(s.events.size(), 1u);
        EXPECT_EQ(s.events.back().text, c.want);
    }
}

// All four callbacks carry code 0, so they count as other readings and not as errors. The
// generation still goes up by one for each, although no quantity changes.
TEST(DashboardState, ShortOrUnknownReadingsChangeNoQuantity) {
    dashboard_state s;
    deliver(s, SENSOR_HCHO, {{0x04}, {}, 0});                  // one byte of two
    // The PM2.5 bytes are complete here, yet the reading is refused as a whole, so PM2.5 stays
    // unseen too.
    deliver(s, SENSOR_PM, {{0x00, 0x86}, {}, 0});              // no PM10 area
    deliver(s, unknown_kind, {{0x01, 0x02, 0x0A}, {0xFF}, 1}); // a kind we do not decode
    record_callback(s, 0, SENSOR_CO2, nullptr, t0, w0);
    for (const quantity_stats &q : s.quantities) {
        EXPECT_FALSE(q.seen);
    }
    EXPECT_EQ(s.other_readings, 4);
    EXPECT_EQ(s.generation, 4u);
}

// The limit itself is still fresh: with an interval of 100 ms, an age of 300 ms is not stale and
// 301 ms is. A quantity never read is not stale, however late it is looked at.
TEST(DashboardState, StaleOnlyPastThreeIntervals) {
    dashboard_state s;
    EXPECT_FALSE(is_stale(of(s, quantity::co2), t0 + milliseconds(10000), milliseconds(100)));
    deliver(s, SENSOR_CO2, {{0x02, 0xFF}, {}, 0}, t0 + milliseconds(1000));
    const quantity_stats &co2 = of(s, quantity::co2);
    EXPECT_FALSE(is_stale(co2, t0 + milliseconds(1300), milliseconds(100)));
    EXPECT_TRUE(is_stale(co2, t0 + milliseconds(1301), milliseconds(100)));
}

// Ages are cut, not rounded, and each unit runs on to twice the next one: seconds below 120 s,
// minutes below 120 min, then hours. A negative age, from a reading later than the moment of
// looking, shows as 0 s.
TEST(DashboardState, AgesInTheirUnit) {
    struct age_case {
        int64_t ms;
        const char *want;
    };
    const age_case cases[] = {
        {0, "0 s"},        {999, "0 s"},         {12500, "12 s"},  {119999, "119 s"},
        {120000, "2 min"}, {7199999, "119 min"}, {7200000, "2 h"}, {-5000, "0 s"},
    };
    for (const age_case &c : cases) {
        EXPECT_EQ(age_text(milliseconds(c.ms)), c.want) << c.ms;
    }
}

TEST(DashboardState, HistoryHoldsOneCellPerSpan) {
    dashboard_state s;
    deliver(s, SENSOR_CO2, {{0x00, 10}, {}, 0}, t0);
    // The last millisecond of span 0 still shares the first reading's cell, giving a sum of 10 +
    // 20 = 30 over 2 readings; one millisecond later a new cell starts.
    deliver(s, SENSOR_CO2, {{0x00, 20}, {}, 0}, t0 + spark_span - milliseconds(1));
    deliver(s, SENSOR_CO2, {{0x00, 30}, {}, 0}, t0 + spark_span);
    const auto &history = of(s, quantity::co2).history;
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].span_index, 0);
    EXPECT_EQ(history[0].sum, 30);
    EXPECT_EQ(history[0].count, 2);
    EXPECT_EQ(history[1].span_index, 1);
    // Spans 2 to spark_cells_kept + 4 get one reading each, which with spans 0 and 1 makes five
    // more than are kept. The size must stop at the limit and the newest span must be the last
    // cell, so the oldest are the ones dropped.
    for (std::size_t i = 2; i < spark_cells_kept + 5; ++i) {
        deliver(s, SENSOR_CO2, {{0x00, 1}, {}, 0}, t0 + spark_span * static_cast<int>(i));
    }
    EXPECT_EQ(history.size(), spark_cells_kept);
    EXPECT_EQ(history.back().span_index, static_cast<int64_t>(spark_cells_kept + 4));
}

} // namespace

namespace {

// The value, 767 ppm, plays no part in the tests below; only the moment of the callback does.
void co2_reading(dashboard_state &s, steady_time at) {
    SensorReading r{};
    const uint8_t bytes[] = {0x02, 0xFF};
    r.first_data = bytes;
    r.first_len = 2;
    record_callback(s, 0, SENSOR_CO2, &r, at, w0);
}

// What CO2's row tells after its kind's callbacks, looked at 1 s after the
// last one with an interval of 100 ms (stale past 300 ms).
TEST(DashboardState, RowStateFromReadingsAndErrors) {
    struct row_case {
        const char *name;
        const char *callbacks; // r: a reading, e: an error report; 100 ms apart
        bool look_soon;        // looked at 100 ms after the last, not 1 s
        row_state want;
    };
    // An error counts against the row only once the last reading is stale. In "re" the reading is
    // 200 ms old when looked at, within 300 ms, so the row still reports; in "ree" it is 1200 ms
    // old with errors after it, so the row is failing. In "eer" the errors came before the
    // reading, so its age makes it stale instead.
    const row_case cases[] = {
        {"nothing yet", "", true, row_state::waiting},
        {"a fresh reading", "r", true, row_state::reporting},
        {"an old reading", "r", false, row_state::stale},
        {"errors only", "eee", true, row_state::failing},
        {"errors only, long ago", "eee", false, row_state::failing},
        {"errors after a reading, fresh", "re", true, row_state::reporting},
        {"errors after a reading, old", "ree", false, row_state::failing},
        {"a reading after errors", "eer", true, row_state::reporting},
        {"a reading after errors, old", "eer", false, row_state::stale},
    };
    for (const row_case &c : cases) {
        dashboard_state s;
        steady_time at = t0;
        // The time moves on before each callback, so after the loop it is that of the last one,
        // from which the look is measured.
        for (const char *k = c.callbacks; *k != '\0'; ++k) {
            at += milliseconds(100);
            if (*k == 'r') {
                co2_reading(s, at);
            } else {
                record_callback(s, -4, SENSOR_CO2, nullptr, at, w0);
            }
        }
        const steady_time look = at + (c.look_soon ? milliseconds(100) : milliseconds(1000));
        EXPECT_EQ(state_of(s, quantity::co2, SENSOR_CO2, look, milliseconds(100)), c.want)
            << c.name;
        // The same state asked with a mask that lacks CO2's kind: that decides before any reading
        // or error does.
        EXPECT_EQ(state_of(s, quantity::co2, SENSOR_TH, look, milliseconds(100)),
                  row_state::not_monitored)
            << c.name;
    }
}

// The interval comes from the rounds where it differs from the setup's by
// more than a quarter.
TEST(DashboardState, DeliveredIntervalMeasuredFromRounds) {
    struct interval_case {
        int round_gap_ms;
        int rounds;
        int setup_ms;
        int want_ms;
    };
    // A quarter of 100 ms is 25 ms, so rounds 110 ms apart keep the setup's 100, while rounds 50
    // ms apart are taken as measured.
    const interval_case cases[] = {
        {1000, 1, 1, 1},    // one round tells nothing
        {1000, 3, 1, 1000}, // a trace at its recorded pace against a setup of 1 ms
        {110, 5, 100, 100}, // within a quarter: the setup's
        {50, 5, 100, 50},   // faster than asked
        {1000, 9, 1000, 1000},
    };
    for (const interval_case &c : cases) {
        dashboard_state s;
        for (int i = 0; i < c.rounds; ++i) {
            const steady_time at = t0 + milliseconds(c.round_gap_ms) * i;
            // Each round is two callbacks 1 ms apart, as a device with two sensors gives. The
            // expected 1000 ms is the gap from round to round, so the second kind's callback must
            // not be taken for a new round.
            co2_reading(s, at);
            record_callback(s, 0, SENSOR_TH, nullptr, at + milliseconds(1), w0);
        }
        EXPECT_EQ(delivered_interval(s, milliseconds(c.setup_ms)).count(), c.want_ms)
            << c.round_gap_ms << " ms rounds, setup " << c.setup_ms;
    }
}

// The bytes are kept as hex text, with a bar between the two areas and a dash for an absent one.
// Kinds are listed in the order they first came.
TEST(DashboardState, UnknownKindsCountedWithTheirLastBytes) {
    dashboard_state s;
    const uint8_t first[] = {0x01, 0x02, 0x0A};
    const uint8_t second[] = {0xFF};
    SensorReading r{first, 3, second, 1, 0};
    record_callback(s, 0, unknown_kind, &r, t0, w0);
    record_callback(s, 0, unknown_kind, &r, t0, w0);
    // The same reading is changed and sent as another kind, so the first kind's entry must still
    // show FF from its own last callback.
    r.second_data = nullptr;
    r.second_len = 0;
    record_callback(s, 0, unknown_kind << 1, &r, t0, w0); // another kind nobody knows
    ASSERT_EQ(s.other_kinds.size(), 2u);
    EXPECT_EQ(s.other_kinds[0].kind, unknown_kind);
    EXPECT_EQ(s.other_kinds[0].count, 2);
    EXPECT_EQ(s.other_kinds[0].last_bytes, "01 02 0A | FF");
    EXPECT_EQ(s.other_kinds[1].last_bytes, "01 02 0A | -");
    reset_statistics(s);
    EXPECT_TRUE(s.other_kinds.empty());
}

} // namespace

namespace {

// The AQI line: the overall index with its words and pollutant, each
// pollutant's after it, provisional with its hours until they are kept;
// the hours are the dashboard's since its start, and a reset keeps them.
TEST(DashboardState, AqiLineFromTheHoursSinceTheStart) {
    using std::chrono::hours;
    const delivered pm{{0x00, 0x86}, {0x00, 0xCF}, 0}; // 13.4 and 20.7 ug/m3
    const delivered co{{0x00, 0x2D}, {}, 0};           // 4.5 ppm
    // The provisional hours are those of the pollutant with the fewest, not of the one that sets
    // the index: PM with two hours and CO with one reads 1 h, though PM2.5 sets the 59. PM read
    // only in hour 0 gives no line in hour 12, as its window covers twelve hours.
    const struct {
        const char *name;
        std::vector<std::pair<uint32_t, int>> readings; // kind, hour
        int now_hour;
        const char *head; // null: no line
        const char *rest;
    } cases[] = {
        {"nothing read", {}, 0, nullptr, ""},
        {"PM's first hour",
         {{SENSOR_PM, 0}},
         0,
         "AQI 59 Moderate",
         "  set by PM2.5 (NowCast), provisional (1 h)  PM2.5 59  PM10 19"},
        {"CO's first hour",
         {{SENSOR_CO, 0}},
         0,
         "AQI 51 Moderate",
         "  set by CO (8 h mean), provisional (1 h)  CO 51"},
        {"PM's twelve hours, final",
         {{SENSOR_PM, 0},
          {SENSOR_PM, 1},
          {SENSOR_PM, 2},
          {SENSOR_PM, 3},
          {SENSOR_PM, 4},
          {SENSOR_PM, 5},
          {SENSOR_PM, 6},
          {SENSOR_PM, 7},
          {SENSOR_PM, 8},
          {SENSOR_PM, 9},
          {SENSOR_PM, 10},
          {SENSOR_PM, 11}},
         11,
         "AQI 59 Moderate",
         "  set by PM2.5 (NowCast)  PM2.5 59  PM10 19"},
        {"PM's window empty", {{SENSOR_PM, 0}}, 12, nullptr, ""},
        {"the highest sets it, the fewest hours say it",
         {{SENSOR_PM, 0}, {SENSOR_PM, 1}, {SENSOR_CO, 1}},
         1,
         "AQI 59 Moderate",
         "  set by PM2.5 (NowCast), provisional (1 h)  PM2.5 59  PM10 19  CO 51"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dashboard_state s;
        for (const auto &[kind, hour] : c.readings) {
            // Any kind but PM gets the CO bytes, so a case with a third kind would need its own
            // reading here.
            deliver(s, kind, kind == SENSOR_PM ? pm : co, t0 + hours(hour));
        }
        // The reset comes before the line is asked for, so the expected texts can only come from
        // hours that outlived it.
        reset_statistics(s);
        const std::optional<aqi_line> line = aqi_line_of(s, t0 + hours(c.now_hour));
        ASSERT_EQ(line.has_value(), c.head != nullptr);
        if (line) {
            EXPECT_EQ(line->head, c.head);
            EXPECT_EQ(line->rest, c.rest);
            EXPECT_EQ(line->category, aqi_category::moderate);
        }
    }
}

// Each category's colour on a terminal of 256 colours and of 8.
TEST(DashboardState, AqiColoursNearestTheCategorysOnTheTerminal) {
    // The 256 colours have a cube numbered 16 + 36r + 6g + b, with levels 0, 95, 135, 175, 215 and
    // 255. Green E4 is 228, nearest to 215 at step 4, so good is 16 + 24 = 40; orange's 7E is 126,
    // nearest to 135 at step 2, so it is 16 + 180 + 12 = 208.
    const struct {
        aqi_category category;
        short of_256;
        short of_8;
    } cases[] = {
        {aqi_category::good, 40, 2},           // #00E400: green
        {aqi_category::moderate, 226, 3},      // #FFFF00: yellow
        {aqi_category::sensitive, 208, 1},     // #FF7E00: orange, red of the eight
        {aqi_category::unhealthy, 196, 1},     // #FF0000: red
        {aqi_category::very_unhealthy, 96, 5}, // #8F3F97: purple, magenta
        {aqi_category::hazardous, 88, 1},      // #7E0023: maroon, red
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(aqi_category_words(c.category));
        EXPECT_EQ(terminal_colour(aqi_category_rgb(c.category), 256), c.of_256);
        EXPECT_EQ(terminal_colour(aqi_category_rgb(c.category), 8), c.of_8);
    }
}

} // namespace
