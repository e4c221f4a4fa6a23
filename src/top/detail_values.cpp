#include "detail_values.h"

detail_values detail_values_of(const dashboard_state &state, quantity q, uint32_t mask,
                               std::chrono::milliseconds setup, steady_time now, bool utf8) {
    const quantity_unit &unit = unit_of(q);
    const quantity_stats &stats = state.quantities[static_cast<int>(q)];
    const row_state r = state_of(state, q, mask, now, delivered_interval(state, setup));
    detail_values v;
    v.old = r == row_state::stale || r == row_state::failing;
    v.text = std::string(unit.name) + " (" + (utf8 ? unit.unit : unit.ascii) + ")  ";
    if (!stats.seen) {
        v.text += "no reading yet";
    } else if (v.old) {
        // As its row says it, with the age of that reading.
        v.text +=
            "(" + physical_text(q, stats.now) + ") " +
            (r == row_state::stale ? "STALE" : "FAILING") + ", last reading " +
            age_text(std::chrono::duration_cast<std::chrono::milliseconds>(now - stats.last_seen)) +
            " ago";
    } else {
        v.text += "now " + physical_text(q, stats.now);
    }
    if (stats.count > 0) {
        v.text += "  min " + physical_text(q, stats.min) + "  mean " +
                  physical_text(q, mean_of(stats)) + "  max " + physical_text(q, stats.max);
    }
    return v;
}
