#include "measured_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace bench {

namespace {

int remaining_ms(clock_type::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock_type::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The value of a "Name:" line of /proc/<pid>/status; empty once it is gone.
std::string status_field(pid_t pid, const std::string &name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == name) {
            status >> word;
            return word;
        }
    }
    return {};
}

bool has_bit(const std::string &hex_mask, int signal_number) {
    return (std::strtoull(hex_mask.c_str(), nullptr, 16) & (1ULL << (signal_number - 1))) != 0;
}

std::vector<std::string> environment_without_device() {
    std::vector<std::string> kept;
    for (char **e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "TARQ_SIM_DEVICE=", 16) != 0) {
            kept.emplace_back(*e);
        }
    }
    return kept;
}

std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> list;
    for (std::string &t : texts) {
        list.push_back(t.data());
    }
    list.push_back(nullptr);
    return list;
}

// The slave side of a fresh pseudo-terminal; its master goes to `master`.
int open_terminal(int &master) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        throw std::runtime_error("cannot open the pseudo-terminal");
    }
    return slave;
}

void set_stdout(posix_spawn_file_actions_t &actions, const launch &how, int terminal_slave) {
    switch (how.stdout_to) {
    case output::discarded:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        break;
    case output::file:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, how.stdout_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    case output::terminal:
        posix_spawn_file_actions_adddup2(&actions, terminal_slave, STDOUT_FILENO);
        break;
    }
}

} // namespace

measured_process start(const launch &how) {
    measured_process p;
    int terminal_slave = -1;
    if (how.stdout_to == output::terminal) {
        terminal_slave = open_terminal(p.terminal);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    set_stdout(actions, how, terminal_slave);
    posix_spawn_file_actions_addchdir_np(&actions, how.folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> arguments = how.command;
    std::vector<std::string> environment = environment_without_device();
    std::vector<char *> argv = pointers(arguments);
    std::vector<char *> envp = pointers(environment);
    p.started = clock_type::now();
    const int failed =
        posix_spawn(&p.pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (terminal_slave >= 0) {
        close(terminal_slave);
    }
    if (failed != 0) {
        throw std::runtime_error("cannot start " + how.command[0] + ": " + std::strerror(failed));
    }
    p.pidfd = static_cast<int>(syscall(SYS_pidfd_open, p.pid, 0));
    if (p.pidfd < 0) {
        finish(p);
        throw std::runtime_error("pidfd_open failed");
    }
    return p;
}

bool wait_until_catching(measured_process &p, int signal_number, milliseconds limit) {
    const auto deadline = clock_type::now() + limit;
    const unsigned long long bit = 1ULL << (signal_number - 1);
    while (clock_type::now() < deadline) {
        const std::string caught = status_field(p.pid, "SigCgt:");
        if (caught.empty()) {
            return false; // already gone
        }
        if ((std::strtoull(caught.c_str(), nullptr, 16) & bit) != 0) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
}

bool wait_until_taking(measured_process &p, int signal_number, milliseconds limit) {
    const auto deadline = clock_type::now() + limit;
    while (clock_type::now() < deadline) {
        const std::string caught = status_field(p.pid, "SigCgt:");
        if (caught.empty()) {
            return false; // already gone
        }
        if (has_bit(caught, signal_number) ||
            has_bit(status_field(p.pid, "SigBlk:"), signal_number)) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
}

std::optional<clock_type::time_point> wait_for_text(measured_process &p, const std::string &text,
                                                    milliseconds limit) {
    const auto deadline = clock_type::now() + limit;
    while (p.seen.find(text) == std::string::npos) {
        pollfd terminal{p.terminal, POLLIN, 0};
        if (poll(&terminal, 1, remaining_ms(deadline)) <= 0) {
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t got = read(p.terminal, chunk, sizeof chunk);
        if (got <= 0) {
            return std::nullopt; // the program has gone
        }
        p.seen.append(chunk, static_cast<size_t>(got));
    }
    return clock_type::now();
}

std::optional<clock_type::time_point> wait_exit(measured_process &p, milliseconds limit) {
    pollfd ended{p.pidfd, POLLIN, 0};
    if (poll(&ended, 1, static_cast<int>(limit.count())) <= 0) {
        return std::nullopt;
    }
    const auto at = clock_type::now();
    if (waitpid(p.pid, &p.status, 0) == p.pid) {
        p.reaped = true;
    }
    return at;
}

bool exited_cleanly(const measured_process &p) {
    return p.reaped && WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0;
}

std::chrono::nanoseconds cpu_time(const measured_process &p) {
    clockid_t clock;
    timespec used{};
    if (clock_getcpuclockid(p.pid, &clock) != 0 || clock_gettime(clock, &used) != 0) {
        throw std::runtime_error("no CPU clock for process " + std::to_string(p.pid));
    }
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

long peak_resident_kib(const measured_process &p) {
    return std::atol(status_field(p.pid, "VmHWM:").c_str());
}

long resident_kib(pid_t pid) {
    return std::atol(status_field(pid, "VmRSS:").c_str());
}

void finish(measured_process &p) {
    if (p.pid > 0 && !p.reaped) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, &p.status, 0);
        p.reaped = true;
    }
    for (int *fd : {&p.pidfd, &p.terminal}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

std::string folder_with_setup(const std::string &setup_ini) {
    char folder[] = "/tmp/tarq-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    std::ofstream file(std::string(folder) + "/setup.ini", std::ios::binary);
    file << setup_ini;
    if (!file) {
        throw std::runtime_error("cannot write setup.ini");
    }
    return folder;
}

} // namespace bench
