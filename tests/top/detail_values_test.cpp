// The detail view's line of values: a value is shown as current only while
// its sensor reports at the pace the device delivers, not the set-up's.
#include <gtest/gtest.h>

#include "detail_values.h"

namespace {

using std::chrono::milliseconds;

const steady_time t0{};
const wall_time w0{};

// Rounds of a CO2 reading of 767 ppm and a TH reading, every gap; then,
// when asked, a CO2 error report a gap after the last round.
dashboard_state rounds_every(milliseconds gap, int rounds, bool then_an_error) {
    dashboard_state s;
    const uint8_t bytes[] = {0x02, 0xFF};
    SensorReading r{};
    r.first_data = bytes;
    r.first_len = 2;
    for (int i = 0; i < rounds; ++i) {
        record_callback(s, 0, SENSOR_CO2, &r, t0 + gap * i, w0);
        record_callback(s, 0, SENSOR_TH, nullptr, t0 + gap * i + milliseconds(1), w0);
    }
    if (then_an_error) {
        record_callback(s, -7, SENSOR_CO2, nullptr, t0 + gap * rounds, w0);
    }
    return s;
}

TEST(DetailValues, CurrentOnlyWhileReportingAtTheDeliveredPace) {
    struct values_case {
        const char *name;
        int gap_ms;
        int setup_ms;
        bool then_an_error;
        int look_after_ms; // after the last round
        const char *want;
        bool old;
    };
    const values_case cases[] = {
        {"a trace at its recorded pace against a setup of 1 ms", 1000, 1, false, 500,
         "CO2 (ppm)  now 767  min 767  mean 767  max 767", false},
        {"rounds far faster than the setup's, then none", 100, 10000, false, 1000,
         "CO2 (ppm)  (767) STALE, last reading 1 s ago  min 767  mean 767  max 767", true},
        {"errors only since its last reading", 1000, 1000, true, 5000,
         "CO2 (ppm)  (767) FAILING, last reading 5 s ago  min 767  mean 767  max 767", true},
    };
    for (const values_case &c : cases) {
        const int rounds = 5;
        const dashboard_state s = rounds_every(milliseconds(c.gap_ms), rounds, c.then_an_error);
        const steady_time now =
            t0 + milliseconds(c.gap_ms) * (rounds - 1) + milliseconds(c.look_after_ms);
        const detail_values v = detail_values_of(s, quantity::co2, SENSOR_CO2 | SENSOR_TH,
                                                 milliseconds(c.setup_ms), now, false);
        EXPECT_EQ(v.text, c.want) << c.name;
        EXPECT_EQ(v.old, c.old) << c.name;
    }
}

} // namespace
