#include "setup_warnings.h"

#include <ini.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "sensor_kinds.h"
#include "setup_file.h"

namespace {

struct pass_state {
    std::FILE *file = nullptr;
    std::string name;
    int line = 0;
    std::vector<std::string> *warnings = nullptr;
};

// An optional sign and decimal digits within 32 bits: read as written.
bool plain_number(const std::string &text) {
    const std::size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
    if (text.size() == digits || text.size() - digits > 10 ||
        text.find_first_not_of("0123456789", digits) != std::string::npos) {
        return false;
    }
    const long long value = std::stoll(text);
    return value >= std::numeric_limits<int32_t>::min() &&
           value <= std::numeric_limits<int32_t>::max();
}

// What the record holds after the pair, as a number.
long long read_value(const char *section, const char *name, const char *value) {
    ini_setting record;
    apply_setup_pair(record, section, name, value);
    if (std::strcmp(name, "debug_level") == 0) {
        return record.debug_level;
    }
    if (std::strcmp(name, "interval") == 0) {
        return record.interval;
    }
    if (std::strcmp(name, "auto_scan") == 0) {
        return record.auto_scan ? 1 : 0;
    }
    if (std::strcmp(name, "check_status") == 0) {
        return record.check_status ? 1 : 0;
    }
    for (const sensor_kind &kind : sensor_kinds) {
        if (std::strcmp(name, kind.ini_key) == 0) {
            return record.*kind.enabled ? 1 : 0;
        }
    }
    return 0;
}

int handle_pair(void *user, const char *section, const char *name, const char *value) {
    auto &s = *static_cast<pass_state *>(user);
    ini_setting scratch;
    if (!apply_setup_pair(scratch, section, name, value) || plain_number(value)) {
        return 1;
    }
    s.warnings->push_back(s.name + ":" + std::to_string(s.line) + ": '" + name + "' = '" + value +
                          "' is read as " + std::to_string(read_value(section, name, value)));
    return 1;
}

char *read_line(char *str, int num, void *stream) {
    auto &s = *static_cast<pass_state *>(stream);
    if (std::fgets(str, num, s.file) == nullptr) {
        return nullptr;
    }
    // A line longer than the buffer comes in pieces: counted once.
    const std::size_t len = std::strlen(str);
    if (len > 0 && str[len - 1] == '\n') {
        ++s.line;
    } else if (len + 1 < static_cast<std::size_t>(num)) {
        ++s.line; // the last line, without a newline
    }
    return str;
}

} // namespace

std::vector<std::string> setup_warnings(const std::string &path) {
    std::vector<std::string> warnings;
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        return warnings;
    }
    pass_state s;
    s.name = path;
    s.warnings = &warnings;
    s.file = std::fopen(path.c_str(), "r");
    if (s.file == nullptr) {
        return warnings;
    }
    // The handler runs after the line is read: the count is its line's.
    ini_parse_stream(read_line, &s, handle_pair, &s);
    std::fclose(s.file);
    return warnings;
}
