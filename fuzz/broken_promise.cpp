#include "broken_promise.h"

#include <cstdio>
#include <cstdlib>

void broken(const char *what) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

void check_error_lines(const std::string &error, const char *file_name) {
    if (error.empty() || error.back() != '\n') {
        broken("error text empty or not ending in a line feed");
    }
    const std::string prefix = std::string(file_name) + ":";
    for (size_t start = 0; start < error.size(); start = error.find('\n', start) + 1) {
        if (error.compare(start, prefix.size(), prefix) != 0) {
            broken("error line without the file name");
        }
    }
}
