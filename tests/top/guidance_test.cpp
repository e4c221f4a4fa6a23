// The bands at and just past each guideline's edge, in the quantity's unit.
#include <gtest/gtest.h>

#include "top/guidance.h"

namespace {

// The value is a double in the quantity's unit, not the stored integer. An edge itself still
// counts as ok: PM2.5 at 15.0 is ok and at 15.1 above. Temperature and humidity are bounded on
// both sides, so they read low or high instead of above.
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
    for (const quantity_unit &unit : quantity_units) {
        // The id check below catches guidance whose entries are missing or out of step with the
        // table of units.
        const guidance &g = guidance_for(unit.id);
        EXPECT_EQ(g.id, unit.id);
        EXPECT_GE(g.source, 0);
        EXPECT_LT(g.source, guidance_source_count);
        // Source 0 stands for no guideline and belongs to TVOC alone, which fits its band of none
        // above; another quantity with 0 fails here.
        EXPECT_EQ(g.source == 0, unit.id == quantity::tvoc) << unit.name;
    }
}

} // namespace
