/*
 * Starts a program in a temporary folder of its own, feeds its input through a pipe or a
 * pseudo-terminal, and collects its output on two reader threads. The constructor prepares files,
 * arguments and descriptors, forks, then starts the readers. These append to the stream texts
 * under mutex_ and wake waiting calls through changed_. The exit status is collected once and kept
 * in status_, which the readers don't touch. The destructor ends a run whose status was not
 * collected, joins the readers and removes the folder.
 */
#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace e2e {

namespace {

void write_file(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Close-on-exec keeps the pipe ends out of the started program. If it inherited the write end of
// its own input, it would not see end of input after close_input().
void make_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
}

} // namespace

std::string demo_path() {
    return TARQ_DEMO_PATH;
}
std::string examples_path() {
    return TARQ_EXAMPLES_PATH;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

program_run::program_run(const launch_options &options) {
    // A writable array, because mkdtemp replaces the X's in place.
    char folder_template[] = "/tmp/tarq-e2e-XXXXXX";
    if (mkdtemp(folder_template) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    folder_ = folder_template;
    if (options.setup_ini) {
        write_file(folder_ + "/setup.ini", *options.setup_ini);
    }

    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls until exec.
    std::vector<std::string> env_text;
    // An inherited TARQ_SIM_DEVICE (16 characters with its equals sign) is dropped, so that the
    // caller's shell cannot choose the device for a run.
    for (char **e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "TARQ_SIM_DEVICE=", 16) != 0) {
            env_text.emplace_back(*e);
        }
    }
    if (options.device) {
        write_file(folder_ + "/device.ini", *options.device);
        env_text.push_back("TARQ_SIM_DEVICE=" + folder_ + "/device.ini");
    }
    env_text.insert(env_text.end(), options.environment.begin(), options.environment.end());
    // These pointers refer into env_text, which must not change from here until execve. The same
    // holds for argv and arg_text.
    std::vector<char *> envp;
    for (std::string &e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    if (options.prepare) {
        options.prepare(folder_);
    }
    std::vector<std::string> arg_text = options.command_prefix;
    arg_text.push_back(options.program.empty() ? demo_path() : options.program);
    arg_text.insert(arg_text.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char *> argv;
    for (std::string &a : arg_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    int in_pipe[2] = {-1, -1};
    make_pipe(out_pipe);
    make_pipe(err_pipe);
    stdout_to_file_ = options.stdout_to_file;
    if (stdout_to_file_) {
        // With the pipe's only write end closed, the reader of out_ meets end of file at once, so
        // wait_exit() is not held up by it; out() reads the file instead.
        close(out_pipe[1]);
        out_pipe[1] = open(stdout_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out_pipe[1] < 0) {
            throw std::runtime_error("cannot create " + stdout_path());
        }
    }
    std::string terminal_name;
    if (options.stdin_on_terminal) {
        input_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (input_ < 0 || grantpt(input_) != 0 || unlockpt(input_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        terminal_name = ptsname(input_);
        // Keeping the slave side open here lets a test read the terminal's modes even after the
        // program has ended.
        terminal_slave_ = open(terminal_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_slave_ < 0) {
            throw std::runtime_error("cannot open " + terminal_name);
        }
    } else {
        make_pipe(in_pipe);
        input_ = in_pipe[1];
    }

    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // Start from the defaults a user's shell gives: no signal ignored
        // or blocked.
        for (int s = 1; s < NSIG; ++s) {
            // Ignored signals and the signal mask survive execve, so whatever the test runner set
            // would otherwise reach the program.
            signal(s, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.stdin_on_terminal) {
            // Only a session leader can take a controlling terminal, and without one a typed
            // Ctrl+C would not become SIGINT for the program.
            setsid();
            ioctl(terminal_slave_, TIOCSCTTY, 0);
            dup2(terminal_slave_, STDIN_FILENO);
        } else {
            dup2(in_pipe[0], STDIN_FILENO);
        }
        // The copies made by dup2 do not carry close-on-exec, so they stay open in the program
        // while the originals close.
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        if (chdir(folder_.c_str()) != 0) {
            _exit(126);
        }
        // execve does no PATH search, so argv[0] has to be a path. _exit then leaves without
        // running the exit handlers or flushing the buffers copied from the parent.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, the readers would not see end of file after the program's
    // exit.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (in_pipe[0] >= 0) {
        close(in_pipe[0]);
    }
    out_.fd = out_pipe[0];
    err_.fd = err_pipe[0];
    out_.reader = std::thread([this] { read_stream(out_); });
    err_.reader = std::thread([this] { read_stream(err_); });
}

program_run::~program_run() {
    // The process is ended before the joins below, since a reader returns only when its read
    // reports end of file or an error.
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) {
        close(input_);
    }
    for (stream *s : {&out_, &err_}) {
        if (s->reader.joinable()) {
            s->reader.join();
        }
        close(s->fd);
    }
    if (terminal_slave_ >= 0) {
        close(terminal_slave_);
    }
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void program_run::read_stream(stream &s) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(s.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Locked only after read returns, so a silent program does not block out(), err() or the
        // waits.
        std::lock_guard<std::mutex> lock(mutex_);
        if (got <= 0) {
            s.closed = true;
            changed_.notify_all();
            return;
        }
        s.text.append(chunk, static_cast<size_t>(got));
        changed_.notify_all();
    }
}

// Searches all text received so far, so text that came before the call counts at once. A closed
// stream also ends the wait, and the second search then tells a match from a stream that ended
// without it.
bool program_run::wait_for(stream &s, const std::string &text, milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        return s.text.find(text) != std::string::npos || s.closed;
    }) && s.text.find(text) != std::string::npos;
}

bool program_run::wait_for_stdout(const std::string &text, milliseconds limit) {
    return wait_for(out_, text, limit);
}

bool program_run::wait_for_stderr(const std::string &text, milliseconds limit) {
    return wait_for(err_, text, limit);
}

void program_run::send_signal(int signal_number) const {
    kill(pid_, signal_number);
}

void program_run::type(const std::string &bytes) const {
    if (input_ >= 0 && write(input_, bytes.data(), bytes.size()) < 0) {
        throw std::runtime_error("cannot write to the program's input");
    }
}

void program_run::close_input() {
    // A terminal's master stays open: closing it would hang up the program.
    if (input_ >= 0 && terminal_slave_ < 0) {
        close(input_);
        input_ = -1;
    }
}

bool program_run::running() {
    if (status_) {
        return false;
    }
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        // waitpid has now reaped the process, so the result must be kept. Exit code 1 is stored as
        // {true, 1}, an end by SIGINT as {false, 2}.
        status_ = exit_status{WIFEXITED(raw), WIFEXITED(raw) ? WEXITSTATUS(raw) : WTERMSIG(raw)};
        return false;
    }
    return true;
}

std::optional<exit_status> program_run::wait_exit(milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            // Recorded so that running() and the destructor do not wait for the reaped process
            // again.
            status_ = exit_status{false, SIGKILL};
            return std::nullopt;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    // The streams close once the process (and any thread it had) is gone.
    std::unique_lock<std::mutex> lock(mutex_);
    // Lets the readers take in the last output, so that out() and err() are complete after a
    // normal return. This wait has the full limit again, and when it runs out the status is
    // returned all the same.
    changed_.wait_for(lock, limit, [&] { return out_.closed && err_.closed; });
    return status_;
}

std::string program_run::out() {
    if (stdout_to_file_) {
        return read_file(stdout_path());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return out_.text;
}

std::string program_run::err() {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_.text;
}

} // namespace e2e
