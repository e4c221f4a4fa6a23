#include "config/ini_config.h"

#include <ini.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/console.h"

ini_setting ini_item;

namespace {

// atoi's reading of a value (leading whitespace, optional sign, decimal
// digits up to the first other character), saturated to the 32-bit range
// instead of overflowing.
int32_t to_int(const char *text) {
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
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
        if (magnitude > hi + 1) {
            magnitude = hi + 1; // keeps the sum bounded; saturated below
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(value < lo ? lo : value > hi ? hi : value);
}

bool to_bool(const char *text) {
    return to_int(text) != 0;
}

const char *true_false(bool flag) {
    return flag ? "True" : "False";
}

struct bool_key {
    const char *name;
    bool ini_setting::*field;
};

constexpr bool_key monitor_flags[] = {
    {"auto_scan", &ini_setting::auto_scan},
    {"check_status", &ini_setting::check_status},
};

constexpr bool_key sensor_enables[] = {
    {"HCHO", &ini_setting::hcho}, {"PM", &ini_setting::pm}, {"CO2", &ini_setting::co2},
    {"CO", &ini_setting::co},     {"O3", &ini_setting::o3}, {"TVOC", &ini_setting::tvoc},
    {"TH", &ini_setting::th},
};

template <size_t N>
bool set_flag(ini_setting &item, const bool_key (&keys)[N], const char *name, const char *value) {
    for (const bool_key &key : keys) {
        if (std::strcmp(name, key.name) == 0) {
            item.*key.field = to_bool(value);
            return true;
        }
    }
    return false;
}

} // namespace

int handler_ini(void *user, const char *section, const char *name, const char *value) {
    auto &item = *static_cast<ini_setting *>(user);
    if (std::strcmp(section, "setting") == 0) {
        if (std::strcmp(name, "debug_level") == 0) {
            item.debug_level = to_int(value);
            return 1;
        }
        return 0;
    }
    if (std::strcmp(section, "monitor") == 0) {
        if (std::strcmp(name, "interval") == 0) {
            item.interval = to_int(value);
            return 1;
        }
        return set_flag(item, monitor_flags, name, value) ? 1 : 0;
    }
    if (std::strcmp(section, "sensor") == 0) {
        return set_flag(item, sensor_enables, name, value) ? 1 : 0;
    }
    return 0;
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

void get_ini_setting() {
    // Line failures are ignored: every recognised pair has taken effect.
    if (parse_setup_file("setup.ini", ini_item) < 0) {
        std::puts("Open setup.ini failed");
        wait_for_key();
        std::exit(1);
    }
}

void print_config() {
    const ini_setting &c = ini_item;
    std::puts("\nConfig");
    std::puts("----------------------------------");
    std::puts("[setting]");
    std::printf("debug_level : %d\n", c.debug_level);
    std::puts("");
    std::puts("[monitor]");
    std::printf("interval     : %d\n", c.interval);
    std::printf("auto_scan    : %s\n", true_false(c.auto_scan));
    std::printf("check_status : %s\n", true_false(c.check_status));
    std::puts("");
    std::puts("[sensor]");
    std::printf("HCHO         : %s\n", true_false(c.hcho));
    std::printf("PM           : %s\n", true_false(c.pm));
    std::printf("CO2          : %s\n", true_false(c.co2));
    std::printf("CO           : %s\n", true_false(c.co));
    std::printf("O3           : %s\n", true_false(c.o3));
    std::printf("TVOC         : %s\n", true_false(c.tvoc));
    std::printf("TH           : %s\n", true_false(c.th));
    std::puts("");
    std::puts("----------------------------------\n");
}
