// The bands at and just past each guideline's edge, in the quantity's unit.
#include <gtest/gtest.h>

#include "guidance.h"

namespace {

struct band_case {
    quantity q;
    double value;
    band expected;
};

// HCHO 0.1 mg/m3 is 0.0814 ppm, CO 4 mg/m3 is 3.49 ppm, O3 100 ug/m3 is
// 0.0509 ppm, at 25 degC and 1 atm.
constexpr band_case cases[] = {
    {quantity::hcho, 0.08, band::ok},
    {quantity::hcho, 0.09, band::above},
    {quantity::pm2_5, 15.0, band::ok},
    {quantity::pm2_5, 15.1, band::above},
    {quantity::pm10, 45.0, band::ok},
    {quantity::pm10, 45.1, band::above},
    {quantity::co2, 1000, band::ok},
    {quantity::co2, 1001, band::above},
    {quantity::co, 3.4, band::ok},
    {quantity::co, 3.5, band::above},
    {quantity::o3, 0.05, band::ok},
    {quantity::o3, 0.06, band::above},
    {quantity::tvoc, 5.0, band::none},
    {quantity::temperature, 19.99, band::low},
    {quantity::temperature, 20.0, band::ok},
    {quantity::temperature, 26.0, band::ok},
    {quantity::temperature, 26.01, band::high},
    {quantity::humidity, 29.99, band::low},
    {quantity::humidity, 60.0, band::ok},
    {quantity::humidity, 60.01, band::high},
};

TEST(Guidance, BandsAtTheirEdges) {
    for (const band_case &c : cases) {
        EXPECT_EQ(band_of(c.q, c.value), c.expected)
            << unit_of(c.q).name << " at " << c.value << " reads "
            << band_name(band_of(c.q, c.value));
    }
}

TEST(Guidance, EveryBandNamesASource) {
    ASSERT_EQ(guidance_source_count, std::ssize(guidance_sources));
    bool cited[std::size(guidance_sources)] = {};
    for (const quantity_unit &unit : quantity_units) {
        const guidance &g = guidance_for(unit.id);
        EXPECT_GE(g.source, 0);
        EXPECT_LT(g.source, guidance_source_count);
        EXPECT_EQ(g.source == 0, unit.id == quantity::tvoc) << unit.name;
        if (g.source > 0 && g.source < guidance_source_count) {
            EXPECT_STRNE(guidance_sources[g.source], "") << unit.name;
            cited[g.source] = true;
        }
    }
    // The screen lists every source as a footnote: none that no band cites.
    for (int s = 1; s < guidance_source_count; ++s) {
        EXPECT_TRUE(cited[s]) << "[" << s << "] " << guidance_sources[s];
    }
}

// What the sensor can report of a quantity: all-zero and all-one raw bytes
// through the program's own decoding, which rises with the raw value.
struct reportable {
    double lowest;
    double highest;
};

reportable reportable_range(quantity q) {
    static constexpr uint8_t zeros[4] = {0x00, 0x00, 0x00, 0x00};
    static constexpr uint8_t ones[4] = {0xff, 0xff, 0xff, 0xff};
    const SensorReading low{zeros, 4, zeros, 2, 0};
    const SensorReading high{ones, 4, ones, 2, 0};
    return {quantity_physical(q, low), quantity_physical(q, high)};
}

// Each edge in order and inside what the sensor reports, so that every band
// can be reached, and the ok band at least one printed step wide: swapped
// edges, a limit of 0 or finer than the printed value (every reading
// above) and one past the sensor's reach (kelvin for degrees Celsius) fail
// here. Where the edges lie is BandsAtTheirEdges'.
TEST(Guidance, LimitsAreInOrderAndInsideWhatTheSensorReports) {
    for (const quantity_unit &unit : quantity_units) {
        SCOPED_TRACE(unit.name);
        const guidance &g = guidance_for(unit.id);
        if (g.source == 0) {
            // Shown as no band at all: no limit may be left behind.
            EXPECT_EQ(g.low, 0);
            EXPECT_EQ(g.high, 0);
            continue;
        }
        const reportable range = reportable_range(unit.id);
        const double step = fixed_to_physical(unit.id, 1);
        EXPECT_GE(g.low, 0); // 0: no lower edge
        if (g.low > 0) {
            EXPECT_GT(g.low, range.lowest);
        }
        const double ok_from = g.low > 0 ? g.low : range.lowest;
        EXPECT_GE(g.high - ok_from, step) << "ok from " << ok_from << " to " << g.high;
        EXPECT_LT(g.high, range.highest);
    }
}

} // namespace
