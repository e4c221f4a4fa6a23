#include "screen.h"

#include <curses.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "guidance.h"

namespace {

enum colour_pair : short { pair_ok = 1, pair_outside = 2, pair_above = 3 };

// Every character we draw takes one column: count the UTF-8 lead bytes.
std::string cut_to_columns(const std::string &text, int columns) {
    int used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (lead && ++used > columns) {
            return text.substr(0, i);
        }
    }
    return text;
}

void put(int y, int x, const std::string &text, attr_t attributes = A_NORMAL) {
    if (y >= LINES || x >= COLS) {
        return;
    }
    attron(attributes);
    mvaddstr(y, x, cut_to_columns(text, COLS - x).c_str());
    attroff(attributes);
}

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...) {
    char text[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

std::string clock_text(wall_time at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", std::gmtime(&seconds));
    return text;
}

std::string physical_text(quantity q, double fixed) {
    return format("%.*f", unit_of(q).decimals, fixed_to_physical(q, 1) * fixed);
}

const char *const spark_utf8[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                  "\u2585", "\u2586", "\u2587", "\u2588"};
const char *const spark_ascii[] = {"_", ".", ":", "-", "=", "+", "*", "#"};

std::string sparkline(const quantity_stats &stats, int64_t current_span, int width, bool utf8) {
    std::vector<double> cells(width, 0);
    std::vector<bool> present(width, false);
    double lo = 0;
    double hi = 0;
    bool any = false;
    for (const spark_cell &cell : stats.history) {
        const int64_t slot = width - 1 - (current_span - cell.span_index);
        if (slot < 0 || slot >= width || cell.count == 0) {
            continue;
        }
        const double mean = static_cast<double>(cell.sum) / cell.count;
        cells[slot] = mean;
        present[slot] = true;
        lo = any && lo < mean ? lo : mean;
        hi = any && hi > mean ? hi : mean;
        any = true;
    }
    std::string line;
    for (int i = 0; i < width; ++i) {
        if (!present[i]) {
            line += ' ';
            continue;
        }
        const int level = hi > lo ? static_cast<int>((cells[i] - lo) / (hi - lo) * 7 + 0.5) : 0;
        line += (utf8 ? spark_utf8 : spark_ascii)[level];
    }
    return line;
}

attr_t band_attributes(band b, const screen_options &options) {
    if (!options.colour) {
        return A_NORMAL;
    }
    switch (b) {
    case band::ok:
        return COLOR_PAIR(pair_ok);
    case band::low:
    case band::high:
        return COLOR_PAIR(pair_outside);
    case band::above:
        return COLOR_PAIR(pair_above);
    case band::none:
        break;
    }
    return A_NORMAL;
}

int spark_width() {
    const int extra = COLS - screen_min_columns;
    return 14 + (extra > 48 ? 48 : extra); // leaves the band ten columns
}

void draw_header(const device_view &device, const dashboard_state &state, steady_time now) {
    int active = 0;
    int stale = 0;
    for (const quantity_unit &unit : quantity_units) {
        const quantity_stats &stats = state.quantities[static_cast<int>(unit.id)];
        active += (device.mask & unit.kind) != 0 ? 1 : 0;
        stale += (device.mask & unit.kind) != 0 && is_stale(stats, now, device.interval) ? 1 : 0;
    }
    const std::string version = device.version_status == 0
                                    ? device.version
                                    : format("unknown (status %d)", device.version_status);
    const char *state_text = stale == active ? "monitoring, no readings" : "monitoring";
    put(0, 0,
        format("tarq-top  library %s  device %s, every %lld ms", version.c_str(), state_text,
               static_cast<long long>(device.interval.count())),
        A_BOLD);
    put(1, 0,
        "last round " + (state.has_round ? clock_text(state.last_round) + " UTC" : "none yet") +
            "  setup " + device.setup_path);
}

void draw_quantity(int y, const quantity_unit &unit, const device_view &device,
                   const dashboard_state &state, const screen_options &options, steady_time now) {
    const quantity_stats &stats = state.quantities[static_cast<int>(unit.id)];
    put(y, 0, unit.name);
    if ((device.mask & unit.kind) == 0) {
        put(y, 7, "      not monitored");
        return;
    }
    if (!stats.seen) {
        put(y, 7, "  waiting");
        return;
    }
    const char *unit_text = options.utf8 ? unit.unit : unit.ascii;
    const bool counted = stats.count > 0;
    put(y, 7, format("%9s %-6s", physical_text(unit.id, stats.now).c_str(), unit_text));
    put(y, 24,
        format("%8s %8s %8s", counted ? physical_text(unit.id, stats.min).c_str() : "-",
               counted ? physical_text(unit.id, mean_of(stats)).c_str() : "-",
               counted ? physical_text(unit.id, stats.max).c_str() : "-"));
    const int width = spark_width();
    put(y, 51, sparkline(stats, (now - state.started) / spark_span, width, options.utf8));
    const int x = 51 + width + 1;
    put(y, x, stats.has_status ? format("%3u", static_cast<unsigned>(stats.status)) : "  -");
    if (is_stale(stats, now, device.interval)) {
        put(y, x + 4, "STALE", A_BOLD);
        return;
    }
    const band b = band_of(unit.id, fixed_to_physical(unit.id, stats.now));
    const int source = guidance_for(unit.id).source;
    put(y, x + 4, source == 0 ? "-" : format("%s [%d]", band_name(b), source),
        band_attributes(b, options));
}

void draw_readings(const device_view &device, const dashboard_state &state,
                   const screen_options &options, steady_time now) {
    const int width = spark_width();
    put(3, 0,
        format("%-6s %9s %-6s %8s %8s %8s %-*s %3s %s", "Name", "Now", "Unit", "Min", "Mean", "Max",
               width, "History", "St", "Band"),
        A_UNDERLINE);
    for (int i = 0; i < quantity_count; ++i) {
        draw_quantity(4 + i, quantity_units[i], device, state, options, now);
    }
}

void draw_identities(const device_view &device) {
    put(3, 0, format("%-6s %-9s %-9s %-17s %s", "Kind", "PID", "FW", "SN", "Status"), A_UNDERLINE);
    int y = 4;
    for (const identity_row &row : device.identities) {
        if (row.status != 0) {
            put(y++, 0,
                format("%-6s identity query failed (status %d)", row.kind.name, row.status));
            continue;
        }
        const bool with_status = row.kind.lines == identity_lines::text_and_status;
        const bool text = row.kind.lines != identity_lines::raw_serial;
        put(y++, 0,
            format("%-6s %-9s %-9s %-17s %s", row.kind.name,
                   text ? identity_pid(row.desc).c_str() : "-",
                   text ? identity_fw(row.desc).c_str() : "-",
                   identity_serial(row.desc, row.kind.lines).c_str(),
                   with_status ? format("%u", static_cast<unsigned>(row.desc.status)).c_str()
                               : "-"));
    }
}

void draw_errors(const dashboard_state &state, const screen_options &options) {
    std::string counts = "errors";
    for (const kind_errors &e : state.errors) {
        counts +=
            format("  %s %lld%s (last %d)", kind_label(e.kind).c_str(),
                   static_cast<long long>(e.count), options.utf8 ? "\u00d7" : "x", e.last_code);
    }
    put(14, 0, state.errors.empty() ? "errors  none" : counts);
    if (state.has_last_error) {
        put(15, 0,
            format("last error  %s code %d at %s UTC", kind_label(state.last_error_kind).c_str(),
                   state.last_error_code, clock_text(state.last_error_at).c_str()));
    }
}

void draw_footer(const screen_options &options) {
    put(17, 0, format("bands  [1] %s  [2] %s", guidance_sources[1], guidance_sources[2]));
    put(18, 0, format("       [3] %s  [4] %s", guidance_sources[3], guidance_sources[4]));
    put(19, 0,
        format("       [5] %s  ppm from %s (24.45 L/mol)", guidance_sources[5],
               options.utf8 ? "mg/m\u00b3 at 25 \u00b0C and 1 atm" : "mg/m3 at 25 C and 1 atm"));
    put(21, 0, "q quit   i identities / readings   r reset statistics", A_BOLD);
}

void draw_too_small() {
    put(0, 0,
        format("terminal too small: %dx%d, tarq-top needs %dx%d", COLS, LINES, screen_min_columns,
               screen_min_lines));
    put(1, 0, "q quits");
}

} // namespace

screen_options start_screen(bool utf8) {
    initscr();
    cbreak(); // Ctrl+C stays a signal
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    screen_options options;
    options.utf8 = utf8;
    const char *no_colour = std::getenv("NO_COLOR");
    options.colour = has_colors() && (no_colour == nullptr || no_colour[0] == '\0');
    if (options.colour) {
        start_color();
        use_default_colors();
        init_pair(pair_ok, COLOR_GREEN, -1);
        init_pair(pair_outside, COLOR_YELLOW, -1);
        init_pair(pair_above, COLOR_RED, -1);
    }
    return options;
}

int next_key(int wait_ms) {
    timeout(wait_ms);
    return getch();
}

void draw_screen(const device_view &device, const dashboard_state &state, screen_view view,
                 const screen_options &options, steady_time now) {
    erase();
    if (COLS < screen_min_columns || LINES < screen_min_lines) {
        draw_too_small();
    } else {
        draw_header(device, state, now);
        if (view == screen_view::readings) {
            draw_readings(device, state, options, now);
        } else {
            draw_identities(device);
        }
        draw_errors(state, options);
        draw_footer(options);
    }
    refresh();
}

void end_screen() {
    endwin();
}
