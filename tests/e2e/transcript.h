// Pieces of the program's expected output, for whole-transcript checks.
#pragma once

#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "program_run.h"
#include "table_order.h"

namespace e2e {

inline const std::string separator = "==============================================\n";
inline const std::string exit_line = "\nExit the program ...\n";

// One character per kind, in the kinds table's order: '1' for on.
inline constexpr char none_enabled[] = "0000000"; // HCHO PM CO2 CO O3 TVOC TH
static_assert(std::size(none_enabled) - 1 == std::size(sensor_kinds), "one per kind");

struct shown_config {
    int debug_level = 0;
    int interval = 1000;
    bool auto_scan = false;
    bool check_status = false;
    const char *enables = none_enabled;
};

// The kinds' lines under [sensor] in the configuration block.
inline constexpr const char *config_labels[] = {
    "HCHO         : ", "PM           : ", "CO2          : ", "CO           : ",
    "O3           : ", "TVOC         : ", "TH           : "};
static_assert(table_order::names_each_kind(config_labels));

// Their keys in setup.ini.
inline constexpr const char *sensor_keys[] = {"HCHO", "PM", "CO2", "CO", "O3", "TVOC", "TH"};
static_assert(table_order::one_per_kind(sensor_keys, [](const char *key, const sensor_kind &k) {
    return table_order::begins_with_word(key, k.ini_key);
}));

// A shown_config's enables, checked: one character for each kind.
inline const char *enables_of(const shown_config &c) {
    if (std::char_traits<char>::length(c.enables) != std::size(sensor_kinds)) {
        throw std::invalid_argument(std::string("enables \"") + c.enables +
                                    "\": one character per kind of the kinds table");
    }
    return c.enables;
}

inline std::string config_block(const shown_config &c) {
    const char *enables = enables_of(c);
    const auto flag = [](bool on) { return std::string(on ? "True" : "False"); };
    std::string text = "\nConfig\n----------------------------------\n[setting]\n";
    text += "debug_level : " + std::to_string(c.debug_level) + "\n\n[monitor]\n";
    text += "interval     : " + std::to_string(c.interval) + "\n";
    text += "auto_scan    : " + flag(c.auto_scan) + "\n";
    text += "check_status : " + flag(c.check_status) + "\n\n[sensor]\n";
    for (std::size_t i = 0; i < std::size(config_labels); ++i) {
        text += config_labels[i] + flag(enables[i] == '1') + "\n";
    }
    return text + "\n----------------------------------\n\n";
}

// The setup.ini that makes the program show config_block(c).
inline std::string ini_text(const shown_config &c) {
    const char *enables = enables_of(c);
    std::string text = "[setting]\ndebug_level = " + std::to_string(c.debug_level) + "\n";
    text += "[monitor]\ninterval = " + std::to_string(c.interval) + "\n";
    text += "auto_scan = " + std::string(c.auto_scan ? "1" : "0") + "\n";
    text += "check_status = " + std::string(c.check_status ? "1" : "0") + "\n[sensor]\n";
    for (std::size_t i = 0; i < std::size(sensor_keys); ++i) {
        text += std::string(sensor_keys[i]) + " = " + enables[i] + "\n";
    }
    return text;
}

// Windows text: each line feed preceded by a carriage return.
inline std::string crlf(const std::string &text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

inline std::string succeeded(const std::string &operation) {
    return operation + "() successfully !\n";
}

inline size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Callbacks the stand-in library has announced so far, by its debug
// output at level 2: readings and error reports.
inline size_t deliveries(const std::string &err) {
    return count(err, "tarqsim: reading") + count(err, "tarqsim: error report");
}

inline bool ended_with(const std::optional<exit_status> &status, bool exited, int code) {
    return status && status->exited == exited && status->code == code;
}

} // namespace e2e
