#include "detail_view.h"

#include <curses.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "detail_values.h"
#include "guidance.h"

namespace {

void put(int y, int x, const std::string &text, attr_t attributes = A_NORMAL) {
    if (y < LINES && x < COLS) {
        attron(attributes);
        mvaddnstr(y, x, text.c_str(), static_cast<int>(text.size()));
        attroff(attributes);
    }
}

// Each column the mean of the history cells that fall in its share of the
// hour; negative where none does.
std::vector<double> chart_columns(const quantity_stats &stats, int64_t current_span, int width,
                                  bool &any) {
    const int64_t cells = chart_span / spark_span;
    std::vector<double> sum(width, 0);
    std::vector<int64_t> count(width, 0);
    for (const spark_cell &cell : stats.history) {
        const int64_t age = current_span - cell.span_index; // 0: the newest
        if (age < 0 || age >= cells || cell.count == 0) {
            continue;
        }
        const auto column = static_cast<int>((cells - 1 - age) * width / cells);
        sum[column] += static_cast<double>(cell.sum);
        count[column] += cell.count;
    }
    std::vector<double> means(width, -1);
    any = false;
    for (int c = 0; c < width; ++c) {
        if (count[c] > 0) {
            means[c] = sum[c] / static_cast<double>(count[c]);
            any = true;
        }
    }
    return means;
}

void draw_chart(int top, int bottom, const quantity_unit &unit, const quantity_stats &stats,
                int64_t current_span, bool utf8) {
    constexpr int label = 10;
    const int width = COLS - label;
    const int height = bottom - top;
    bool any = false;
    const std::vector<double> means = chart_columns(stats, current_span, width, any);
    if (!any || height < 2) {
        put(top, 0, "no history yet");
        return;
    }
    double lo = 0;
    double hi = 0;
    bool first = true;
    for (const double m : means) {
        if (m >= 0) {
            lo = first || m < lo ? m : lo;
            hi = first || m > hi ? m : hi;
            first = false;
        }
    }
    put(top, 0, "max " + physical_text(unit.id, hi));
    put(bottom - 1, 0, "min " + physical_text(unit.id, lo));
    for (int c = 0; c < width; ++c) {
        if (means[c] < 0) {
            continue;
        }
        // A steady value (least and greatest the same) draws a flat line
        // on the least's row, not a bar of a height it has no scale for.
        const double share = hi > lo ? (means[c] - lo) / (hi - lo) : 0;
        const int bars = 1 + static_cast<int>(share * (height - 1) + 0.5);
        for (int b = 0; b < bars; ++b) {
            put(bottom - 1 - b, label + c, utf8 ? "\u2588" : "#");
        }
    }
    put(bottom, label, "-60 min");
    put(bottom, label + width / 2 - 3, "-30 min");
    put(bottom, COLS - 3, "now");
}

void draw_identity(int y, const device_view &device, const quantity_unit &unit) {
    for (const identity_row &row : device.identities) {
        if (row.kind.kind != unit.kind) {
            continue;
        }
        if (row.status != 0) {
            put(y, 0,
                "sensor " + std::string(row.kind.name) + "  identity query failed (status " +
                    status_text(row.status, device.code_words) + ")");
            return;
        }
        const bool text = row.kind.lines != identity_lines::raw_serial;
        put(y, 0,
            "sensor " + std::string(row.kind.name) + "  PID " +
                (text ? identity_pid(row.desc) : "-") + "  FW " +
                (text ? identity_fw(row.desc) : "-") + "  SN " +
                identity_serial(row.desc, row.kind.lines));
        return;
    }
    put(y, 0, "sensor " + kind_label(unit.kind) + "  identity not asked");
}

std::string band_text(const quantity_unit &unit, bool utf8) {
    const guidance &g = guidance_for(unit.id);
    if (g.source == 0) {
        return "band  none: no published guidance";
    }
    const char *u = utf8 ? unit.unit : unit.ascii;
    char limits[64];
    if (g.low > 0) {
        std::snprintf(limits, sizeof limits, "%.4g to %.4g %s", g.low, g.high, u);
    } else {
        std::snprintf(limits, sizeof limits, "up to %.4g %s", g.high, u);
    }
    return std::string("band  ok ") + limits + "  [" + std::to_string(g.source) + "] " +
           guidance_sources[g.source];
}

} // namespace

void draw_detail(const device_view &device, const dashboard_state &state,
                 const screen_options &options, const screen_moment &moment, quantity q) {
    const quantity_unit &unit = unit_of(q);
    const quantity_stats &stats = state.quantities[static_cast<int>(q)];
    const detail_values values =
        detail_values_of(state, q, device.mask, device.interval, moment.now, options.utf8);
    put(3, 0, values.text, values.old ? A_DIM : A_BOLD);
    draw_identity(4, device, unit);
    put(5, 0, band_text(unit, options.utf8));
    const kind_errors *e = errors_of(state, unit.kind);
    put(6, 0,
        e == nullptr ? std::string("error reports  none")
                     : "error reports  " + std::to_string(e->count) + ", last code " +
                           report_code_text(e->last_code, device.code_words));
    const int64_t per_column = std::chrono::seconds(chart_span).count() / std::max(1, COLS - 10);
    put(7, 0, "last hour, a column per " + std::to_string(std::max<int64_t>(1, per_column)) + " s",
        A_UNDERLINE);
    draw_chart(8, LINES - 2, unit, stats, (moment.now - state.started) / spark_span, options.utf8);
    put(LINES - 1, 0, "Enter or Esc back  q quit", A_BOLD);
}
