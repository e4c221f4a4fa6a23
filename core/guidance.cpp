#include "guidance.h"

#include <iterator>

namespace {

// Molar masses (g/mol) for the guidelines given in mass per volume.
constexpr double formaldehyde = 30.03;
constexpr double carbon_monoxide = 28.01;
constexpr double ozone = 48.00;

constexpr guidance table[] = {
    {quantity::hcho, 0, ppm_from_mg_per_m3(0.1, formaldehyde), 3},
    {quantity::pm2_5, 0, 15, 1},
    {quantity::pm10, 0, 45, 1},
    {quantity::co2, 0, 1000, 4},
    {quantity::co, 0, ppm_from_mg_per_m3(4, carbon_monoxide), 1},
    {quantity::o3, 0, ppm_from_mg_per_m3(0.1, ozone), 2},
    {quantity::tvoc, 0, 0, 0}, // no health-based guideline for the sum
    {quantity::temperature, 20, 26, 5},
    {quantity::humidity, 30, 60, 5},
};
static_assert(one_row_per_quantity(table)); // guidance_for indexes by the enumerator

} // namespace

const guidance &guidance_for(quantity q) {
    return table[static_cast<int>(q)];
}

band band_of(quantity q, double value) {
    const guidance &g = guidance_for(q);
    if (g.source == 0) {
        return band::none;
    }
    if (g.low > 0) {
        return value < g.low ? band::low : value > g.high ? band::high : band::ok;
    }
    return value > g.high ? band::above : band::ok;
}

const char *band_name(band b) {
    switch (b) {
    case band::ok:
        return "ok";
    case band::above:
        return "above";
    case band::low:
        return "low";
    case band::high:
        return "high";
    case band::none:
        break;
    }
    return "-";
}
