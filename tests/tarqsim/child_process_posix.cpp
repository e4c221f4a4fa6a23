/*
 * Forks a child to run a test's body and brings back its returned text, its standard error and its
 * exit code. The text travels through one pipe and standard error through another; the parent
 * drains both until they close or the deadline passes, then reaps the child. The environment and
 * temporary-file helpers at the end prepare what such a child reads.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace {

// A pipe may take less than was offered, so this goes on from where the last write stopped.
void write_all(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void be_child(int out_fd, int err_fd, const std::string &device_path,
                           const std::function<std::string()> &body) {
    ::dup2(err_fd, STDERR_FILENO);
    // Set after the fork, so the parent's own environment stays as it was.
    set_environment("TARQ_SIM_DEVICE", device_path);
    write_all(out_fd, body());
    ::_exit(0);
}

// Reads both pipes to their end, or until the deadline.
bool drain(int out_fd, int err_fd, child_result &result,
           std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *into[2] = {&result.output, &result.error_output};
    int open_count = 2;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors, so a closed pipe no longer wakes the loop while
                // the other is still open.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    return true;
}

} // namespace

child_result run_in_child(const std::string &device_path, const std::function<std::string()> &body,
                          std::chrono::milliseconds limit) {
    child_result result;
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
        return result;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        be_child(out_pipe[1], err_pipe[1], device_path, body);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    auto deadline = std::chrono::steady_clock::now() + limit;
    // End of file comes only once no process holds a write end, which is why the parent has closed
    // its own copies above.
    bool drained = pid > 0 && drain(out_pipe[0], err_pipe[0], result, deadline);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (pid <= 0) {
        return result;
    }
    if (!drained) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Also false for a child that a signal ended before the limit: its pipes close and drain
    // succeeds, but it did not exit, and exit_code is -1.
    result.finished = drained && WIFEXITED(status);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void set_environment(const char *name, const std::string &value) {
    if (value.empty()) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value.c_str(), 1);
    }
}

std::string failing_read_path() {
    return "/proc/self/mem"; // reading at offset 0 fails: nothing is mapped there
}

temp_description::temp_description(const std::string &text) {
    // The 4 below is the length of ".ini", which mkstemps leaves alone while it replaces the X's.
    char name[] = "/tmp/tarqsim-test-XXXXXX.ini";
    int fd = ::mkstemps(name, 4);
    if (fd < 0) {
        return;
    }
    write_all(fd, text);
    ::close(fd);
    path = name;
}

temp_description::~temp_description() {
    if (!path.empty()) {
        ::unlink(path.c_str());
    }
}
