// Published guidance for each quantity, as a band of its current value.
#pragma once

#include "conversions.h"

enum class band { none, ok, above, low, high };

struct guidance {
    quantity id;
    double low;  // the band's lower edge; 0 when only an upper limit applies
    double high; // upper limit, in the quantity's physical unit; 0: no guidance
    int source;  // index into guidance_sources, 0 for none
};

// Footnotes of the band column, [1] first.
inline constexpr const char *guidance_sources[] = {
    "",
    "WHO 2021 guideline, 24 h mean",
    "WHO 2021 guideline, 8 h mean",
    "WHO 2010 indoor guideline, 30 min",
    "ventilation rule, 1000 ppm",
    "comfort band",
};
inline constexpr int guidance_source_count = 6;

const guidance &guidance_for(quantity q);

// Where value, in the quantity's physical unit, lies against its guidance.
band band_of(quantity q, double value);

const char *band_name(band b);
