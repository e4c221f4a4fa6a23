// Rounds close when every monitored kind has reported once, or when a kind
// reports again; errors count as their kind's report.
#include <gtest/gtest.h>

#include <vector>

#include "reading_round.h"

namespace {

struct fake_reading {
    uint8_t first[4];
    uint8_t second[2];
    SensorReading reading;
    fake_reading(uint16_t a, uint16_t b, uint8_t status = 0)
        : first{static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), static_cast<uint8_t>(b >> 8),
                static_cast<uint8_t>(b)},
          second{static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b)}, reading{first, 4, second,
                                                                                 2, status} {}
};

wall_time at(int ms) {
    return wall_time(std::chrono::milliseconds(ms));
}

// Feeds reports, collecting every closed round in order.
struct feeder {
    round_builder builder;
    std::vector<reading_round> closed;
    void report(uint32_t kind, const SensorReading *reading, int ms, int32_t error = 0) {
        const closed_rounds c = add_report(builder, error, kind, reading, at(ms));
        for (const auto &r : {c.interrupted, c.completed}) {
            if (r) {
                closed.push_back(*r);
            }
        }
    }
};

int value(const reading_round &round, quantity q) {
    return round.values[static_cast<int>(q)].value_or(-1);
}

TEST(ReadingRound, ClosesWhenEveryMonitoredKindReported) {
    feeder f;
    f.builder.monitored = SENSOR_HCHO | SENSOR_CO2 | SENSOR_TH;
    fake_reading hcho(4, 0), co2(767, 0, 3), th(26214, 32768);
    f.report(SENSOR_HCHO, &hcho.reading, 10);
    f.report(SENSOR_PM, &hcho.reading, 11); // not monitored: left out
    f.report(SENSOR_CO2, &co2.reading, 12);
    EXPECT_TRUE(f.closed.empty());
    f.report(SENSOR_TH, &th.reading, 13);
    ASSERT_EQ(f.closed.size(), 1u);
    const reading_round &r = f.closed[0];
    EXPECT_EQ(value(r, quantity::hcho), 4);
    EXPECT_EQ(value(r, quantity::co2), 767);
    EXPECT_EQ(r.statuses[static_cast<int>(quantity::co2)], 3);
    EXPECT_FALSE(r.statuses[static_cast<int>(quantity::hcho)].has_value());
    EXPECT_EQ(value(r, quantity::temperature), th_temperature(26214));
    EXPECT_EQ(value(r, quantity::humidity), th_humidity(32768));
    EXPECT_EQ(value(r, quantity::pm2_5), -1);
    EXPECT_EQ(r.time, at(13));
    // Each value with the time of its own reading.
    EXPECT_EQ(r.times[static_cast<int>(quantity::hcho)], at(10));
    EXPECT_EQ(r.times[static_cast<int>(quantity::co2)], at(12));
    EXPECT_EQ(r.times[static_cast<int>(quantity::humidity)], at(13));
}

TEST(ReadingRound, AKindReportingAgainClosesTheRoundItIsIn) {
    feeder f;
    f.builder.monitored = SENSOR_HCHO | SENSOR_CO2;
    fake_reading first(4, 0), second(5, 0), co2(800, 0);
    f.report(SENSOR_HCHO, &first.reading, 10);
    f.report(SENSOR_HCHO, &second.reading, 20); // CO2 never came
    ASSERT_EQ(f.closed.size(), 1u);
    EXPECT_EQ(value(f.closed[0], quantity::hcho), 4);
    EXPECT_EQ(value(f.closed[0], quantity::co2), -1);
    f.report(SENSOR_CO2, &co2.reading, 21);
    ASSERT_EQ(f.closed.size(), 2u);
    EXPECT_EQ(value(f.closed[1], quantity::hcho), 5);
    EXPECT_EQ(value(f.closed[1], quantity::co2), 800);
}

TEST(ReadingRound, ErrorsAndShortReadingsCountButCarryNoValue) {
    feeder f;
    f.builder.monitored = SENSOR_HCHO | SENSOR_CO | SENSOR_PM;
    fake_reading hcho(4, 0);
    SensorReading short_pm{hcho.first, 2, hcho.second, 1, 0}; // PM needs two values of 2 bytes
    f.report(SENSOR_HCHO, &hcho.reading, 10);
    f.report(SENSOR_CO, nullptr, 11, -7);
    f.report(SENSOR_PM, &short_pm, 12);
    ASSERT_EQ(f.closed.size(), 1u);
    EXPECT_EQ(value(f.closed[0], quantity::hcho), 4);
    EXPECT_EQ(value(f.closed[0], quantity::co), -1);
    EXPECT_EQ(value(f.closed[0], quantity::pm10), -1);
    EXPECT_EQ(f.closed[0].time, at(10)); // of its latest value

    // A round of errors only holds nothing worth a state.
    f.report(SENSOR_HCHO, nullptr, 20, -1);
    f.report(SENSOR_CO, nullptr, 21, -1);
    f.report(SENSOR_PM, nullptr, 22, -1);
    EXPECT_EQ(f.closed.size(), 1u);
}

TEST(ReadingRound, OneMonitoredKindMakesARoundOfEachReading) {
    feeder f;
    f.builder.monitored = SENSOR_TVOC;
    fake_reading a(199, 0), b(200, 0);
    f.report(SENSOR_TVOC, &a.reading, 1);
    f.report(SENSOR_TVOC, &b.reading, 2);
    ASSERT_EQ(f.closed.size(), 2u);
    EXPECT_EQ(value(f.closed[1], quantity::tvoc), 200);
}

TEST(ReadingRound, ASilentKindIsNotWaitedForUntilItReportsAgain) {
    feeder f;
    f.builder.monitored = SENSOR_HCHO | SENSOR_CO2 | SENSOR_TVOC;
    fake_reading hcho(4, 0), co2(800, 0), tvoc(199, 0);
    // Marking a round with no report yet closes nothing, nor does a kind
    // that is not monitored.
    EXPECT_FALSE(mark_silent(f.builder, SENSOR_TVOC | SENSOR_PM).has_value());
    EXPECT_EQ(f.builder.silent, static_cast<uint32_t>(SENSOR_TVOC));
    f.builder.silent = 0;

    f.report(SENSOR_HCHO, &hcho.reading, 10);
    f.report(SENSOR_CO2, &co2.reading, 11); // TVOC does not come
    EXPECT_TRUE(f.closed.empty());
    const std::optional<reading_round> waited = mark_silent(f.builder, SENSOR_TVOC);
    ASSERT_TRUE(waited.has_value());
    EXPECT_EQ(value(*waited, quantity::co2), 800);
    EXPECT_EQ(value(*waited, quantity::tvoc), -1);

    // Without it, each round closes at its last awaited report, not at the
    // next round's first.
    f.report(SENSOR_HCHO, &hcho.reading, 20);
    EXPECT_TRUE(f.closed.empty());
    f.report(SENSOR_CO2, &co2.reading, 21);
    ASSERT_EQ(f.closed.size(), 1u);
    EXPECT_EQ(f.closed[0].time, at(21));

    // Once it reports, it is waited for again.
    f.report(SENSOR_HCHO, &hcho.reading, 30);
    f.report(SENSOR_TVOC, &tvoc.reading, 31);
    EXPECT_EQ(f.builder.silent, 0u);
    EXPECT_EQ(f.closed.size(), 1u);
    f.report(SENSOR_CO2, &co2.reading, 32);
    ASSERT_EQ(f.closed.size(), 2u);
    EXPECT_EQ(value(f.closed[1], quantity::tvoc), 199);
    f.report(SENSOR_HCHO, &hcho.reading, 40);
    f.report(SENSOR_CO2, &co2.reading, 41);
    EXPECT_EQ(f.closed.size(), 2u);
}

} // namespace
