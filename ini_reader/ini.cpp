// The INI line rules, applied to each line in this order: a byte order mark
// on the first line is skipped and the line trimmed; blank lines and ";" or
// "#" comments are skipped; an indented line after a name line of the same
// section continues that name; "[" opens a section header; a separator
// makes a name line; anything else is an error line.
#include "ini.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr int max_line = 200;
constexpr std::size_t max_section = 50; // with the NUL: 49 characters
constexpr std::size_t max_name = 50;

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

char *skip_leading_space(char *s) {
    while (*s != '\0' && is_space(*s)) {
        ++s;
    }
    return s;
}

char *strip_trailing_space(char *s) {
    char *end = s + std::strlen(s);
    while (end > s && is_space(end[-1])) {
        *--end = '\0';
    }
    return s;
}

// The first of the given characters (any when stops is null), or a ";"
// that follows whitespace: an inline comment. The terminator if neither.
char *find_stop_or_comment(char *s, const char *stops) {
    bool after_space = false;
    while (*s != '\0' && (stops == nullptr || std::strchr(stops, *s) == nullptr) &&
           !(after_space && *s == ';')) {
        after_space = is_space(*s);
        ++s;
    }
    return s;
}

// At most size - 1 characters, always terminated.
void copy_cut(char *to, const char *from, std::size_t size) {
    std::size_t n = 0;
    for (; n + 1 < size && from[n] != '\0'; ++n) {
        to[n] = from[n];
    }
    to[n] = '\0';
}

bool is_byte_order_mark(const char *s) {
    return static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
           static_cast<unsigned char>(s[2]) == 0xBF;
}

struct parse_state {
    char section[max_section] = "";
    char prev_name[max_name] = ""; // empty: no continuation possible
    int lineno = 0;
    int error = 0;
};

void fail(parse_state &state) {
    if (state.error == 0) {
        state.error = state.lineno;
    }
}

void parse_line(char *line, parse_state &state, ini_handler handler, void *user) {
    char *start = line;
    if (state.lineno == 1 && is_byte_order_mark(start)) {
        start += 3;
    }
    start = skip_leading_space(strip_trailing_space(start));
    if (*start == '\0' || *start == ';' || *start == '#') {
        return;
    }
    if (state.prev_name[0] != '\0' && start > line) {
        // The whole trimmed text, inline comment included.
        if (handler(user, state.section, state.prev_name, start) == 0) {
            fail(state);
        }
        return;
    }
    if (*start == '[') {
        char *end = find_stop_or_comment(start + 1, "]");
        if (*end != ']') {
            fail(state);
            return;
        }
        *end = '\0';
        copy_cut(state.section, start + 1, sizeof state.section);
        state.prev_name[0] = '\0';
        return;
    }
    char *end = find_stop_or_comment(start, "=:");
    if (*end != '=' && *end != ':') {
        fail(state);
        return;
    }
    *end = '\0';
    char *name = strip_trailing_space(start);
    char *value = end + 1;
    char *comment = find_stop_or_comment(value, nullptr);
    *comment = '\0';
    value = strip_trailing_space(skip_leading_space(value));
    copy_cut(state.prev_name, name, sizeof state.prev_name);
    if (handler(user, state.section, name, value) == 0) {
        fail(state);
    }
}

struct string_stream {
    const char *at;
    std::size_t left;
};

// fgets over a NUL-terminated text.
char *read_string_line(char *str, int num, void *stream) {
    auto &text = *static_cast<string_stream *>(stream);
    if (text.left == 0 || num < 2) {
        return nullptr;
    }
    char *to = str;
    while (num > 1 && text.left != 0) {
        const char c = *text.at++;
        --text.left;
        *to++ = c;
        if (c == '\n') {
            break;
        }
        --num;
    }
    *to = '\0';
    return str;
}

char *read_file_line(char *str, int num, void *stream) {
    return std::fgets(str, num, static_cast<FILE *>(stream));
}

} // namespace

extern "C" int ini_parse_stream(ini_reader reader, void *stream, ini_handler handler, void *user) {
    char line[max_line];
    parse_state state;
    while (reader(line, max_line, stream) != nullptr) {
        ++state.lineno;
        parse_line(line, state, handler, user);
    }
    return state.error;
}

extern "C" int ini_parse_file(FILE *file, ini_handler handler, void *user) {
    return ini_parse_stream(read_file_line, file, handler, user);
}

extern "C" int ini_parse(const char *filename, ini_handler handler, void *user) {
    FILE *file = std::fopen(filename, "r");
    if (file == nullptr) {
        return -1;
    }
    const int result = ini_parse_file(file, handler, user);
    std::fclose(file);
    return result;
}

extern "C" int ini_parse_string(const char *string, ini_handler handler, void *user) {
    string_stream text{string, std::strlen(string)};
    return ini_parse_stream(read_string_line, &text, handler, user);
}
