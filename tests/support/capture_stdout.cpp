/*
 * Points standard output's descriptor at a temporary file while the body runs, then restores it
 * and returns what was written as a string.
 */
#include "capture_stdout.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace test_support {

std::string capture_stdout(const std::function<void()> &body) {
    std::fflush(stdout);
    std::FILE *sink = std::tmpfile();
    if (sink == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    body();
    // Buffered output has to reach the file before the descriptor is switched back.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    std::string text;
    std::rewind(sink);
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, sink)) > 0) {
        text.append(chunk, got);
    }
    std::fclose(sink);
    return text;
}

} // namespace test_support
