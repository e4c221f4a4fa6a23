/*
 * Swaps standard error for a pipe and has a reader thread split what arrives into lines. While it
 * is taken, saved_fd holds the real descriptor and only the reader touches taken. Giving back
 * closes the writing end, which ends the reader, and joins it before the lines are handed over, so
 * taken needs no lock.
 */
#include "stderr_capture.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

int saved_fd = -1;
std::thread reader;
std::vector<std::string> taken;

// Until the pipe's last writer closes: the give-back's dup2.
void read_lines(int from, const std::function<void(const std::string &)> &on_line) {
    std::string line;
    char chunk[512];
    ssize_t got = 0;
    while ((got = read(from, chunk, sizeof chunk)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] != '\n') {
                line += chunk[i];
                continue;
            }
            on_line(line);
            taken.push_back(std::move(line));
            line.clear();
        }
    }
    // Text after the last newline still counts as a line once the pipe ends.
    if (!line.empty()) {
        on_line(line);
        taken.push_back(line);
    }
    close(from);
}

} // namespace

bool take_standard_error(std::function<void(const std::string &)> on_line) {
    int ends[2];
    if (saved_fd >= 0 || pipe(ends) != 0) {
        return false;
    }
    std::fflush(stderr);
    saved_fd = dup(STDERR_FILENO);
    if (saved_fd < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
        close(ends[0]);
        close(ends[1]);
        saved_fd = saved_fd >= 0 ? (close(saved_fd), -1) : -1;
        return false;
    }
    // Standard error is now this process's only writing end; a second one would keep read from
    // returning 0 and the join from finishing.
    close(ends[1]);
    reader = std::thread(read_lines, ends[0], std::move(on_line));
    return true;
}

std::vector<std::string> give_back_standard_error() {
    if (saved_fd < 0) {
        return {};
    }
    std::fflush(stderr);
    dup2(saved_fd, STDERR_FILENO); // closes the pipe's writing end: the reader ends
    close(saved_fd);
    saved_fd = -1;
    reader.join();
    return std::move(taken);
}
