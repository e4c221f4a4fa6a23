// A program's own settings file (tarq-mqtt.ini, tarq-web.ini): one
// [section] of key = value lines, read whole, every problem said as
// "<file>:<line>: <message>" so that nothing is taken on a guess.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// text as decimal digits alone (no sign, no blanks) whose value is at most
// most: false for anything else. In 64 bits on every system, so that a
// value is taken or refused alike wherever the program runs.
bool whole_number(const std::string &text, int64_t most, int64_t &out);

class settings_reader {
public:
    // A problem at the line being read.
    void fail(const std::string &message);

    // value as a whole number from min to max (min >= 0): false, after
    // saying what was expected, for anything else.
    bool number(const std::string &key, const std::string &value, int64_t min, int64_t max,
                int64_t &out);

    // The key's handler: false for a key it does not know.
    using key_handler = std::function<bool(settings_reader &reader, const std::string &key,
                                           const std::string &value)>;

    // Reads the section of the file at path, each key once. A missing file
    // is a problem only when required. True when the file was read, whatever
    // its lines held.
    static bool read(const std::string &path, bool required, const std::string &section,
                     const key_handler &handle, std::vector<std::string> &problems);

private:
    settings_reader(const std::string &path, std::vector<std::string> &problems)
        : path_(path), problems_(problems) {}
    static char *read_line(char *str, int num, void *stream);
    static int handle_pair(void *user, const char *section, const char *name, const char *value);

    const std::string &path_;
    std::vector<std::string> &problems_;
    const std::string *section_ = nullptr;
    const key_handler *handle_ = nullptr;
    void *file_ = nullptr;
    int line_ = 0;
    std::vector<std::string> seen_;
};
