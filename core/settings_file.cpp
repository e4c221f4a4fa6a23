/*
 * Reads one section of an ini file: inih pulls lines through read_line and hands pairs to
 * handle_pair, both working on the same settings_reader. read_line counts the lines, and fail puts
 * that count in its message, so a problem names the line just read. Problems go to the caller's
 * list and reading goes on, so one pass can gather several.
 */
#include "settings_file.h"

#include <ini.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

void settings_reader::fail(const std::string &message) {
    problems_.push_back(path_ + ":" + std::to_string(line_) + ": " + message);
}

bool whole_number(const std::string &text, int64_t most, int64_t &out) {
    if (text.empty() || most < 0) {
        return false;
    }
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const int digit = c - '0';
        // With most 255 and value 25, a digit 5 passes (250 / 10 is 25) and a digit 6 does not
        // (249 / 10 is 24). The first test is needed for a small most: with most 3 and digit 5, -2
        // / 10 truncates to 0 and the second test alone would let 5 through.
        if (digit > most || value > (most - digit) / 10) {
            return false; // beyond most, and before it could overflow
        }
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

bool settings_reader::number(const std::string &key, const std::string &value, int64_t min,
                             int64_t max, int64_t &out) {
    int64_t number = 0;
    if (!whole_number(value, max, number) || number < min) {
        fail("'" + key + "': expected a whole number from " + std::to_string(min) + " to " +
             std::to_string(max) + ", not '" + value + "'");
        return false;
    }
    out = number;
    return true;
}

char *settings_reader::read_line(char *str, int num, void *stream) {
    auto &r = *static_cast<settings_reader *>(stream);
    auto *file = static_cast<std::FILE *>(r.file_);
    if (std::fgets(str, num, file) == nullptr) {
        return nullptr;
    }
    ++r.line_;
    const std::size_t len = std::strlen(str);
    // fgets stores at most num - 1 characters, so a full buffer without a line end means the line
    // did not fit. The line end takes one place itself, which leaves num - 2 for the text.
    if (len + 1 == static_cast<std::size_t>(num) && str[len - 1] != '\n') {
        // inih would read the rest as a line of its own.
        r.fail("line longer than " + std::to_string(num - 2) + " characters");
        int c = 0;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
        }
        // A blank line takes the place of the dropped one, so that inih still counts it and its
        // line numbers stay in step with line_.
        std::strcpy(str, "\n");
    }
    return str;
}

int settings_reader::handle_pair(void *user, const char *section, const char *name,
                                 const char *value) {
    auto &r = *static_cast<settings_reader *>(user);
    const std::string key = name;
    const std::string &wanted = *r.section_;
    if (section != wanted) {
        r.fail(*section == '\0'
                   ? "'" + key + "' outside the [" + wanted + "] section"
                   : "'" + key + "' in [" + section + "]: only [" + wanted + "] is read");
        // 1 even for a refused pair: inih would take 0 as an error on this line, and read would
        // then report it a second time.
        return 1;
    }
    if (std::find(r.seen_.begin(), r.seen_.end(), key) != r.seen_.end()) {
        r.fail("'" + key + "' given twice");
        return 1;
    }
    r.seen_.push_back(key);
    if (!(*r.handle_)(r, key, value)) {
        r.fail("unknown key '" + key + "'");
    }
    return 1;
}

bool settings_reader::read(const std::string &path, bool required, const std::string &section,
                           const key_handler &handle, std::vector<std::string> &problems) {
    std::error_code ignored;
    if (!required && !std::filesystem::exists(path, ignored)) {
        return false; // every key has a default
    }
    if (std::filesystem::is_directory(path, ignored)) {
        problems.push_back(path + ": cannot read: " + std::strerror(EISDIR));
        return false;
    }
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        problems.push_back(path + ": cannot read: " + std::strerror(errno));
        return false;
    }
    settings_reader r(path, problems);
    r.section_ = &section;
    r.handle_ = &handle;
    r.file_ = file;
    const int result = ini_parse_stream(read_line, &r, handle_pair, &r);
    // fgets returns null for a read error as it does at the end of the file; only ferror tells
    // them apart, and it must be asked before fclose.
    const bool read_failed = std::ferror(file) != 0;
    std::fclose(file);
    if (read_failed) {
        problems.push_back(path + ": cannot read");
        return false;
    }
    if (result > 0) {
        // inih's positive result is the number of the first line it could not take; line_ has
        // moved on since, so it is set back for the message.
        r.line_ = result;
        r.fail("not a key = value line or a [section]");
    }
    return true;
}
