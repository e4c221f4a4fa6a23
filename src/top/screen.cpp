/*
 * Turns one copy of the dashboard's state into a full ncurses screen. draw_screen clears the
 * window, bundles its arguments into a frame, lets the chosen view fill the rows and refreshes
 * once at the end. The text drawn here goes through put, which clips it to the terminal, so the
 * drawing functions can work from fixed columns and rows. start_screen has to run before any
 * drawing, because LINES, COLS and the colour pairs exist only after it, and end_screen comes
 * last. Nothing here reads the clock: ages and stale rows follow the moment passed in, which lets
 * a paused screen stand still.
 */
#include "screen.h"

#include <curses.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "aqi_line.h"
#include "console.h"
#include "detail_view.h"
#include "guidance.h"

namespace {

using std::chrono::milliseconds;

// Numbers for init_pair. They start at 1 because curses keeps pair 0 for the terminal's own
// colours. pair_aqi_good must stay the highest, since aqi_pair counts upwards from it.
enum colour_pair : short { pair_ok = 1, pair_outside = 2, pair_above = 3, pair_aqi_good = 4 };

// start_aqi_colours defines a pair for each entry; a category left out would be drawn with a pair
// that was never set.
constexpr aqi_category aqi_categories[] = {aqi_category::good,           aqi_category::moderate,
                                           aqi_category::sensitive,      aqi_category::unhealthy,
                                           aqi_category::very_unhealthy, aqi_category::hazardous};

// Relies on the categories having consecutive values from zero: a category with value 2 gets pair
// 4 + 2 = 6.
short aqi_pair(aqi_category c) {
    return static_cast<short>(pair_aqi_good + static_cast<int>(c));
}

// The category's colour behind the index, with dark text on the light ones
// (good to sensitive) and light text on the dark.
void start_aqi_colours() {
    for (const aqi_category c : aqi_categories) {
        // The comparison needs the enumerators ordered from the best air to the worst.
        const bool dark = static_cast<int>(c) >= static_cast<int>(aqi_category::unhealthy);
        init_pair(aqi_pair(c), dark ? COLOR_WHITE : COLOR_BLACK,
                  terminal_colour(aqi_category_rgb(c), COLORS));
    }
}

// Every character we draw takes one column: count the UTF-8 lead bytes.
int columns_of(const std::string &text) {
    int used = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for
        // them and something else for a lead byte or plain ASCII.
        used += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return used;
}

// Cuts just before the lead byte that would start one column too many, so a multi-byte character
// is never split. For "a×b" and two columns, the "b" raises used to 3 and the three bytes of "a×"
// are returned. Zero or fewer columns give an empty string.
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

// Drops text that starts below or right of the terminal and clips the rest, because mvaddstr would
// otherwise wrap onto the next row and overwrite it. Negative positions are not checked, so
// callers that align to the right clamp with std::max(0, ...).
void put(int y, int x, const std::string &text, attr_t attributes = A_NORMAL) {
    if (y >= LINES || x >= COLS) {
        return;
    }
    attron(attributes);
    mvaddstr(y, x, cut_to_columns(text, COLS - x).c_str());
    attroff(attributes);
}

// A line that may not fit: cut one column early, with a mark that more
// was there.
void put_marked(int y, const std::string &text, bool utf8, attr_t attributes = A_NORMAL) {
    if (columns_of(text) <= COLS) {
        put(y, 0, text, attributes);
        return;
    }
    // The mark takes the one column that the cut leaves free, so the result is exactly COLS wide.
    put(y, 0, cut_to_columns(text, COLS - 1) + (utf8 ? "\u2026" : ">"), attributes);
}

// The attribute makes the compiler check the arguments against the pattern. It sits on a separate
// declaration because GCC does not accept it there on a definition.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...) {
    // One call yields at most 255 bytes; vsnprintf cuts the rest. Lists of unknown length, as in
    // draw_errors, are therefore appended piece by piece, each with its own call.
    char text[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

const char *times(const screen_options &options) {
    return options.utf8 ? "\u00d7" : "x";
}

// Eight heights, lowest first, in both tables: spark_level returns an index from 0 to 7 into
// either.
const char *const spark_utf8[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                  "\u2585", "\u2586", "\u2587", "\u2588"};
const char *const spark_ascii[] = {"_", ".", ":", "-", "=", "+", "*", "#"};

// Each quantity's sparkline spans a fixed range, in its physical unit, so
// that a bar's height means the same value on every screen.
struct spark_range {
    quantity id;
    double low;
    double high;
};
// Indexed by the quantity's integer value, and in step with quantity_units in spark_range_lines,
// so the rows must keep the enumeration's order.
constexpr spark_range spark_ranges[] = {
    {quantity::hcho, 0, 0.2}, {quantity::pm2_5, 0, 50},       {quantity::pm10, 0, 150},
    {quantity::co2, 0, 2000}, {quantity::co, 0, 10},          {quantity::o3, 0, 0.1},
    {quantity::tvoc, 0, 2},   {quantity::temperature, 0, 40}, {quantity::humidity, 0, 100},
};
static_assert(one_row_per_quantity(spark_ranges), "a sparkline range for every quantity");

// Maps a value in fixed-point steps to a bar height. Multiplying by the physical size of one step
// keeps the fraction of a mean, and takes the conversion to be a plain factor without an offset. A
// temperature of 10 in the range 0 to 40 gives 0.25, then 0.25 * 7 + 0.5 = 2.25, so level 2.
// Values outside the range show as the lowest or highest bar.
int spark_level(quantity q, double fixed) {
    const spark_range &range = spark_ranges[static_cast<int>(q)];
    const double at = (fixed_to_physical(q, 1) * fixed - range.low) / (range.high - range.low);
    return std::clamp(static_cast<int>(at * 7 + 0.5), 0, 7);
}

// Places each history cell by its span number, not by its position in the history, so the order of
// the cells does not matter and spans without readings stay blank.
std::string sparkline(quantity q, const quantity_stats &stats, int64_t current_span, int width,
                      bool utf8) {
    std::vector<int> levels(width, -1);
    for (const spark_cell &cell : stats.history) {
        // The newest span lands in the last column. With width 18 and current span 100, a cell of
        // span 97 goes to slot 17 - 3 = 14. Cells too old for the width come out negative and are
        // skipped.
        const int64_t slot = width - 1 - (current_span - cell.span_index);
        if (slot >= 0 && slot < width && cell.count > 0) {
            levels[slot] = spark_level(q, static_cast<double>(cell.sum) / cell.count);
        }
    }
    std::string line;
    for (const int level : levels) {
        line += level < 0 ? " " : (utf8 ? spark_utf8 : spark_ascii)[level];
    }
    return line;
}

// Without colour the pairs were never set up, so the band's name alone has to tell the reader. Low
// and high share one colour.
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

// The sum of the columns before the history, each with its space: 6 + 1 + 9 + 1 + 6 + 1 + three
// times 8 + 1 = 51. Changing a width in draw_readings or draw_quantity means changing this too.
constexpr int history_x = 51;
constexpr int band_columns = 10;

// The history takes what the other columns leave.
int spark_width(const device_view &device) {
    // At 80 columns this is 80 - 51 - 10 - 1 = 18 cells, or 14 with the status column. The clamp
    // keeps the width positive and no larger than the history that is kept.
    const int width = COLS - history_x - (device.check_status ? 4 : 0) - band_columns - 1;
    return std::clamp(width, 1, static_cast<int>(spark_cells_kept));
}

// Holds references only, so it must not outlive the draw_screen call that builds it. The interval
// is worked out once there, so that the header and the rows judge by the same value.
struct frame {
    const device_view &device;
    const dashboard_state &state;
    const screen_options &options;
    const screen_moment &moment;
    milliseconds interval; // the delivered one
};

// Uses the moment's time, not the clock, so that a row does not turn stale on a paused screen.
row_state row_of(const frame &f, quantity q) {
    return state_of(f.state, q, f.device.mask, f.moment.now, f.interval);
}

// Names the setup's interval only when the delivered one differs, for example "every 2000 ms
// (measured; setup 1000 ms)".
std::string interval_text(const frame &f) {
    std::string text = format("every %lld ms", static_cast<long long>(f.interval.count()));
    if (f.interval != f.device.interval) {
        text +=
            format(" (measured; setup %lld ms)", static_cast<long long>(f.device.interval.count()));
    }
    return text;
}

void draw_header(const frame &f) {
    int active = 0;
    int quiet = 0;
    for (const quantity_unit &unit : quantity_units) {
        const row_state r = row_of(f, unit.id);
        active += r != row_state::not_monitored ? 1 : 0;
        // Waiting rows count as active but not as quiet, so the header says "no readings" only
        // when every monitored row is stale or failing, or when none is monitored.
        quiet += r == row_state::stale || r == row_state::failing ? 1 : 0;
    }
    const std::string version = f.device.version_status == 0
                                    ? f.device.version
                                    : format("unknown (status %d)", f.device.version_status);
    const char *state_text = quiet == active ? "monitoring, no readings" : "monitoring";
    put(0, 0,
        format("tarq-top  library %s  device %s, %s", version.c_str(), state_text,
               interval_text(f).c_str()),
        A_BOLD);
    if (f.moment.paused) {
        const std::string mark = format(" PAUSED, %lld reports since",
                                        static_cast<long long>(f.moment.reports_since_pause));
        // Drawn after the header line, so on a narrow terminal the mark overwrites the header's
        // end and stays visible.
        put(0, std::max(0, COLS - columns_of(mark)), mark, A_REVERSE);
    }
    put(1, 0,
        "last round " +
            (f.state.has_round ? clock_text(f.state.last_round, f.options.utc) : "none yet") +
            "  setup " + f.device.setup_path);
}

std::string value_cell(const frame &f, const quantity_unit &unit, bool old) {
    const quantity_stats &stats = f.state.quantities[static_cast<int>(unit.id)];
    const std::string now = physical_text(unit.id, stats.now);
    const char *unit_text = f.options.utf8 ? unit.unit : unit.ascii;
    // The padding counts bytes, so a UTF-8 unit can take fewer columns than six. Nothing shifts,
    // because draw_quantity puts the next cell at its own column. The bracketed temporary lives
    // until the whole return expression is done, which keeps its c_str() valid.
    return format("%9s %-6s", old ? ("(" + now + ")").c_str() : now.c_str(), unit_text);
}

// For a row that has errors but never had a reading. It needs an error record for the unit's kind,
// since the pointer is used directly.
void draw_failing_only(int y, const frame &f, const quantity_unit &unit) {
    const kind_errors *e = errors_of(f.state, unit.kind);
    put(y, 7,
        format("  failing: %lld%s error reports, last code %s",
               static_cast<long long>(e->since_reading), times(f.options),
               report_code_text(e->last_code, f.device.code_words).c_str()),
        A_BOLD);
}

// A stale or failing row shows that word in place of the band, which would otherwise judge an old
// value. The number in brackets refers to the sources in the footer; source 0 means there is none
// to cite, hence the dash.
void draw_band(int y, int x, const frame &f, const quantity_unit &unit, row_state r) {
    if (r == row_state::stale || r == row_state::failing) {
        put(y, x, r == row_state::stale ? "STALE" : "FAILING", A_BOLD);
        return;
    }
    const quantity_stats &stats = f.state.quantities[static_cast<int>(unit.id)];
    const band b = band_of(unit.id, fixed_to_physical(unit.id, stats.now));
    const int source = guidance_for(unit.id).source;
    put(y, x, source == 0 ? "-" : format("%s [%d]", band_name(b), source),
        band_attributes(b, f.options));
}

// The early returns sort out the rows that have no value to show: not monitored, waiting, and
// failing before any reading. What follows can rely on stats.now.
void draw_quantity(int y, const frame &f, const quantity_unit &unit) {
    const quantity_stats &stats = f.state.quantities[static_cast<int>(unit.id)];
    const row_state r = row_of(f, unit.id);
    put(y, 0, unit.name, f.moment.selected == static_cast<int>(unit.id) ? A_REVERSE : A_NORMAL);
    if (r == row_state::not_monitored || r == row_state::waiting) {
        put(y, 7, r == row_state::waiting ? "  waiting" : "      not monitored");
        return;
    }
    if (r == row_state::failing && !stats.seen) {
        draw_failing_only(y, f, unit);
        return;
    }
    const bool old = r != row_state::reporting;
    const attr_t look = old ? A_DIM : A_NORMAL;
    // With no readings counted, the minimum, mean and maximum show as dashes, so no mean is taken
    // of an empty set.
    const bool counted = stats.count > 0;
    put(y, 7, value_cell(f, unit, old), look);
    put(y, 24,
        format("%8s %8s %8s", counted ? physical_text(unit.id, stats.min).c_str() : "-",
               counted ? physical_text(unit.id, mean_of(stats)).c_str() : "-",
               counted ? physical_text(unit.id, stats.max).c_str() : "-"),
        look);
    const int width = spark_width(f.device);
    // Dividing two durations gives a whole number of spans since the start. With the 5 s spans the
    // help names, 63 s after the start is span 12. The history's span numbers must count from the
    // same start.
    put(y, history_x,
        sparkline(unit.id, stats, (f.moment.now - f.state.started) / spark_span, width,
                  f.options.utf8),
        look);
    int x = history_x + width + 1;
    if (f.device.check_status) {
        put(y, x, stats.has_status ? format("%3u", static_cast<unsigned>(stats.status)) : "  -",
            look);
        // Three digits and a space, the 4 columns that spark_width sets aside.
        x += 4;
    }
    draw_band(y, x, f, unit, r);
}

// Below the rows it rests on; nothing before a pollutant with an index is
// read.
void draw_aqi(const frame &f) {
    // The line comes in two parts so that only the head carries the category's colour; their
    // widths are added to decide whether the rest needs a cut mark.
    const std::optional<aqi_line> line = aqi_line_of(f.state, f.moment.now);
    if (!line) {
        return;
    }
    const attr_t look = f.options.colour ? COLOR_PAIR(aqi_pair(line->category)) : A_BOLD;
    put(aqi_row, 0, line->head, look);
    const int x = columns_of(line->head);
    if (columns_of(line->head + line->rest) <= COLS) {
        put(aqi_row, x, line->rest);
    } else {
        put(aqi_row, x,
            cut_to_columns(line->rest, COLS - x - 1) + (f.options.utf8 ? "\u2026" : ">"));
    }
}

void draw_readings(const frame &f) {
    const int width = spark_width(f.device);
    // The widths repeat those of the cells in draw_quantity, and the starred field takes the
    // sparkline's width as an argument.
    const std::string head = format("%-6s %9s %-6s %8s %8s %8s %-*s", "Name", "Now", "Unit", "Min",
                                    "Mean", "Max", width, "History");
    put(readings_top - 1, 0, head + (f.device.check_status ? " St " : " ") + "Band", A_UNDERLINE);
    for (int i = 0; i < quantity_count; ++i) {
        draw_quantity(readings_top + i, f, quantity_units[i]);
    }
    draw_aqi(f);
}

void draw_identities(const device_view &device) {
    put(3, 0, format("%-6s %-9s %-9s %-17s %s", "Kind", "PID", "FW", "SN", "Status"), A_UNDERLINE);
    int y = 4;
    for (const identity_row &row : device.identities) {
        // A failed query leaves no description worth reading, so the row shows only the status.
        if (row.status != 0) {
            put(y++, 0,
                format("%-6s identity query failed (status %s)", row.kind.name,
                       status_text(row.status, device.code_words).c_str()));
            continue;
        }
        const bool with_status = row.kind.lines == identity_lines::text_and_status;
        // Kinds that give a raw serial number have no text for PID and FW, and only
        // text_and_status kinds have a status; the other cells get a dash.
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

// The last entry breaks off in mid-sentence and spark_range_lines goes on with it, so the drawing
// order in draw_help matters. put silently drops rows below the terminal, so an added line must
// still fit into screen_min_lines.
const char *const help_lines[] = {
    "Keys",
    "  q, F10       quit: stop monitoring, close the device, give the terminal up",
    "  ?, h, F1     this help; any key returns",
    "  space        pause the screen (readings still counted); again to go on",
    "  e            event log: errors, stale, recovered, set-up; again returns",
    "  i            identities of the sensors / the readings",
    "  r            start the statistics, history and error counts over",
    "  up, down     select a quantity; Enter: its detail; Enter or Esc returns",
    "  in the log   up, down, PgUp, PgDn, Home, End scroll; at the end it follows",
    "",
    "Rows: a value; waiting (no reading yet); failing (error reports only, the",
    "last code); STALE or FAILING (no reading for three intervals: dimmed, the",
    "old value in parentheses). History: one cell per 5 s, newest right, on a",
};

// After the ranges, which end the sentence above.
const char *const aqi_help_lines[] = {
    "AQI: the US Air Quality Index (PM NowCast, O3 and CO 8 h mean) over the hours",
    "since the start, in its category's colour; provisional (N h) until kept.",
};

// The sparklines' ranges, as the help tells them: "HCHO 0-0.2 ppm, ...",
// words carried over to the next line at the least width.
std::vector<std::string> spark_range_lines(const screen_options &options) {
    std::vector<std::string> lines{"fixed scale per quantity:"};
    for (int i = 0; i < quantity_count; ++i) {
        const quantity_unit &unit = quantity_units[i];
        const spark_range &range = spark_ranges[i];
        const std::string part =
            format(" %s %g-%g %s%s", unit.name, range.low, range.high,
                   options.utf8 ? unit.unit : unit.ascii, i + 1 == quantity_count ? "." : ",");
        // Each part begins with a space that separates it from the one before; on a new line that
        // space is dropped. The limit is 80 - 4 = 76 columns, whatever the terminal's width.
        if (columns_of(lines.back() + part) > screen_min_columns - 4) {
            lines.push_back(part.substr(1));
        } else {
            lines.back() += part;
        }
    }
    return lines;
}

void draw_help(const screen_options &options) {
    int y = 3;
    for (const char *line : help_lines) {
        put(y, 0, line, y == 3 ? A_UNDERLINE : A_NORMAL);
        ++y;
    }
    for (const std::string &line : spark_range_lines(options)) {
        put(y++, 0, line);
    }
    for (const char *line : aqi_help_lines) {
        put(y++, 0, line);
    }
}

void draw_events(const frame &f) {
    put(3, 0, "Events, newest last", A_UNDERLINE);
    const auto &events = f.state.events;
    // The window is worked out from the same row count that the loop below fills, starting at row
    // 4.
    const log_window shown = shown_events(f.moment.log, f.state, event_rows());
    if (events.empty()) {
        put(4, 0, "none yet");
    } else {
        // first counts from zero and the text from one: first 10 and count 16 of 40 events read
        // "11-26 of 40". An empty log takes the other branch, which avoids "1-0 of 0".
        const std::string mark =
            format("%zu-%zu of %zu%s", shown.first + 1, shown.first + shown.count, events.size(),
                   shown.at_end ? "  END" : "");
        put(3, std::max(0, COLS - columns_of(mark)), mark, A_BOLD);
    }
    int y = 4;
    for (std::size_t i = shown.first; i < shown.first + shown.count; ++i) {
        put_marked(y++, clock_text(events[i].at, f.options.utc) + "  " + events[i].text,
                   f.options.utf8);
    }
    put_marked(LINES - 1,
               "Up Down PgUp PgDn Home End scroll, new events follow at the END  e returns",
               f.options.utf8, A_BOLD);
}

// Fills the three rows from errors_top. The middle one stays blank until there has been an error,
// so the rows below keep their place.
void draw_errors(const frame &f) {
    std::string counts = "errors";
    for (const kind_errors &e : f.state.errors) {
        counts += format("  %s %lld%s (last %s)", kind_label(e.kind).c_str(),
                         static_cast<long long>(e.count), times(f.options),
                         report_code_text(e.last_code, f.device.code_words).c_str());
    }
    put_marked(errors_top, f.state.errors.empty() ? "errors  none" : counts, f.options.utf8);
    if (f.state.has_last_error) {
        put_marked(errors_top + 1,
                   format("last error  %s code %s at %s",
                          kind_label(f.state.last_error_kind).c_str(),
                          report_code_text(f.state.last_error_code, f.device.code_words).c_str(),
                          clock_text(f.state.last_error_at, f.options.utc).c_str()),
                   f.options.utf8);
    }
    std::string others = "other kinds";
    for (const other_kind &k : f.state.other_kinds) {
        others += format("  %s %lld%s (last %s)", kind_label(k.kind).c_str(),
                         static_cast<long long>(k.count), times(f.options), k.last_bytes.c_str());
    }
    put_marked(errors_top + 2, f.state.other_kinds.empty() ? "other kinds  none" : others,
               f.options.utf8);
}

// Every line marked where the width cuts it; at the least width all fit.
void draw_footer(const screen_options &options) {
    const bool utf8 = options.utf8;
    // The numbers in brackets are the indexes into guidance_sources, the same ones that draw_band
    // prints beside a band. Row footer_top + 3 stays blank above the keys.
    put_marked(footer_top,
               format("bands  [1] %s  [2] %s", guidance_sources[1], guidance_sources[2]), utf8);
    put_marked(footer_top + 1,
               format("       [3] %s  [4] %s", guidance_sources[3], guidance_sources[4]), utf8);
    put_marked(footer_top + 2,
               format("       [5] %s  ppm from %s (24.45 L/mol)", guidance_sources[5],
                      utf8 ? "mg/m\u00b3 at 25 \u00b0C and 1 atm" : "mg/m3 at 25 C and 1 atm"),
               utf8);
    put_marked(keys_line,
               "q quit  ? help  space pause  e log  i identities  r reset  arrows+Enter detail",
               utf8, A_BOLD);
}

// Said whole where it fits, else a word group a line.
void draw_too_small() {
    // Uses only put, which clips, so it works at any size. The whole message for a 60x20 terminal
    // is 47 columns long and fits on one row; a narrower terminal gets the five parts, as many as
    // it has rows for.
    const std::string size = format("%dx%d", COLS, LINES);
    const std::string need = format("%dx%d", screen_min_columns, screen_min_lines);
    const std::string whole = "terminal too small: " + size + ", tarq-top needs " + need;
    if (columns_of(whole) <= COLS) {
        put(0, 0, whole);
        put(1, 0, "q quits");
        return;
    }
    const std::string parts[] = {"terminal too small:", size, "tarq-top needs", need, "q quits"};
    int y = 0;
    for (const std::string &part : parts) {
        put(y++, 0, part);
    }
}

} // namespace

// The _r variants write into the local parts instead of a buffer shared by the whole process.
std::string clock_text(wall_time at, bool utc) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm parts{};
    if (utc) {
        gmtime_r(&seconds, &parts);
    } else {
        localtime_r(&seconds, &parts);
    }
    char text[48];
    std::strftime(text, sizeof text, utc ? "%H:%M:%S UTC" : "%H:%M:%S %Z", &parts);
    return text;
}

int event_rows() {
    // Four rows above the events (two of header, one blank, the title) and two below (one blank,
    // the keys). A terminal of 24 lines holds 18 events, in rows 4 to 21.
    return LINES - 4 - 2;
}

bool no_colour_asked() {
    const char *no_colour = std::getenv("NO_COLOR");
    return no_colour != nullptr && no_colour[0] != '\0';
}

// initscr has to come first, as the other curses calls need its screen. The caller fills in
// options.utc afterwards.
screen_options start_screen(bool utf8, bool want_colour) {
    initscr();
    cbreak(); // Ctrl+C stays a signal
    noecho();
    // Makes getch return arrow and function keys as single KEY_ codes, which key_of expects,
    // instead of their escape sequences.
    keypad(stdscr, TRUE);
    set_escdelay(25); // Esc leaves the detail view without a wait
    curs_set(0);
    screen_options options;
    options.utf8 = utf8;
    options.colour = has_colors() && want_colour;
    if (options.colour) {
        // start_color must precede init_pair and sets COLORS, which start_aqi_colours reads.
        // use_default_colors is what permits -1, the terminal's own background, in the pairs
        // below.
        start_color();
        use_default_colors();
        init_pair(pair_ok, COLOR_GREEN, -1);
        init_pair(pair_outside, COLOR_YELLOW, -1);
        init_pair(pair_above, COLOR_RED, -1);
        start_aqi_colours();
    }
    return options;
}

bool follow_terminal_size() {
    int lines = 0;
    int columns = 0;
    if (!terminal_size(lines, columns) || !is_term_resized(lines, columns)) {
        return false;
    }
    // resize_term, unlike resizeterm, queues no KEY_RESIZE; the caller learns of the change from
    // the return value.
    resize_term(lines, columns);
    // The old contents may be wrapped or cut after a resize, so the next refresh repaints
    // everything instead of only the differences.
    clearok(curscr, TRUE);
    return true;
}

// A negative wait would block until a key comes, and zero would not wait at all.
int next_key(int wait_ms) {
    timeout(wait_ms);
    return getch();
}

void draw_screen(const device_view &device, const dashboard_state &state, screen_view view,
                 const screen_options &options, const screen_moment &moment) {
    // erase only blanks the window in memory, so refresh sends just the cells that differ; clear
    // would repaint the whole terminal each time and flicker.
    erase();
    const frame f{device, state, options, moment, delivered_interval(state, device.interval)};
    if (COLS < screen_min_columns || LINES < screen_min_lines) {
        draw_too_small();
        refresh();
        return;
    }
    draw_header(f);
    // Readings and identities share the error rows and the footer below, so they break. Help,
    // events and detail use those rows themselves and return after their own refresh.
    switch (view) {
    case screen_view::readings:
        draw_readings(f);
        break;
    case screen_view::identities:
        draw_identities(device);
        break;
    case screen_view::help:
        draw_help(options);
        refresh();
        return;
    case screen_view::events:
        draw_events(f);
        refresh();
        return;
    case screen_view::detail:
        // selected indexes quantity_units directly, so it must stay below quantity_count.
        draw_detail(device, state, options, moment, quantity_units[moment.selected].id);
        refresh();
        return;
    }
    draw_errors(f);
    draw_footer(options);
    refresh();
}

void end_screen() {
    endwin();
}
