/*
 * Fills an ini_setting from a setup file: inih hands each pair to handler_ini, and
 * apply_setup_pair sends it on by its section. Numbers are read leniently, so a value without
 * digits counts as 0 or false, while an unknown section or name is turned down and leaves the
 * record as it was. The sensor enables are found through sensor_kinds, and enabled_sensors walks
 * the same table to build the mask.
 */
#include "setup_file.h"

#include <ini.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <limits>

#include "sensor_kinds.h"

namespace {

// atoi's reading of a value (leading whitespace, optional sign, decimal
// digits up to the first other character), saturated to the 32-bit range
// instead of overflowing.
int32_t to_int(const char *text) {
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    // isspace and isdigit are defined only for unsigned char values and EOF; a plain char above
    // 0x7F may be negative.
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (std::isspace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int64_t magnitude = 0;
    for (; std::isdigit(*p); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // The cap is one above hi so that -2147483648 stays exact. 9999999999 is cut to 2147483648
        // and ends as 2147483647, or as -2147483648 after a minus sign.
        if (magnitude > hi + 1) {
            magnitude = hi + 1; // keeps the sum bounded; saturated below
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(value < lo ? lo : value > hi ? hi : value);
}

bool to_bool(const char *text) {
    // Only a number other than zero is true: "1" and "-1" enable, but "true" and "yes" hold no
    // leading digits, read as 0 and disable.
    return to_int(text) != 0;
}

bool is(const char *text, const char *expected) {
    return std::strcmp(text, expected) == 0;
}

bool apply_monitor_pair(ini_setting &into, const char *name, const char *value) {
    if (is(name, "interval")) {
        into.interval = to_int(value);
    } else if (is(name, "auto_scan")) {
        into.auto_scan = to_bool(value);
    } else if (is(name, "check_status")) {
        into.check_status = to_bool(value);
    } else {
        return false;
    }
    return true;
}

bool apply_sensor_pair(ini_setting &into, const char *name, const char *value) {
    for (const sensor_kind &kind : sensor_kinds) {
        if (is(name, kind.ini_key)) {
            // The row's member pointer picks the field, so a new kind needs a table row and a
            // field but no change here.
            into.*kind.enabled = to_bool(value);
            return true;
        }
    }
    return false;
}

} // namespace

int handler_ini(void *user, const char *section, const char *name, const char *value) {
    // inih remembers the first line whose handler returned 0 and gives its number as the result of
    // ini_parse.
    return apply_setup_pair(*static_cast<ini_setting *>(user), section, name, value) ? 1 : 0;
}

bool apply_setup_pair(ini_setting &into, const char *section, const char *name, const char *value) {
    if (is(section, "setting")) {
        if (is(name, "debug_level")) {
            into.debug_level = to_int(value);
            return true;
        }
        return false;
    }
    if (is(section, "monitor")) {
        return apply_monitor_pair(into, name, value);
    }
    if (is(section, "sensor")) {
        return apply_sensor_pair(into, name, value);
    }
    return false;
}

// A folder named setup.ini opens on some systems and then reads as empty;
// it counts as a file that cannot be opened.
int parse_setup_file(const char *path, ini_setting &into) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        return -1;
    }
    return ini_parse(path, handler_ini, &into);
}

uint32_t enabled_sensors(const ini_setting &config) {
    uint32_t mask = 0;
    for (const sensor_kind &kind : sensor_kinds) {
        mask |= config.*kind.enabled ? kind.kind : 0u;
    }
    return mask;
}
