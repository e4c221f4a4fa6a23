// POSIX console layer: signals stand in for console control events, and the
// terminal's raw mode for the single key press of a pause prompt.
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

#include "console.h"

namespace {

struct console_event {
    int signal_number;
    uint32_t code;
    bool ends_process; // the platform ends the process after the handler
};

constexpr console_event events[] = {
    {SIGINT, 0, false},
    {SIGQUIT, 1, false},
    {SIGHUP, 2, true},
    {SIGTERM, 6, true},
};

console_handler registered_handler = nullptr;
pthread_t dispatcher;

// Signal context. Every thread of ours blocks the console signals, so this
// runs only on a thread of someone else's (a library's own) that leaves
// them open: it hands the signal on to the dispatcher, which takes it.
void on_signal(int signal_number) {
    const int saved_errno = errno;
    pthread_kill(dispatcher, signal_number);
    errno = saved_errno;
}

[[noreturn]] void end_as_default_action(int signal_number) {
    // Hold the stream's lock so that no reading is cut in half by the flush
    // or lost after it; the process dies holding it.
    flockfile(stdout);
    fflush_unlocked(stdout);
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number); // not reached: the default action ends us
}

sigset_t console_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const console_event &event : events) {
        sigaddset(&set, event.signal_number);
    }
    return set;
}

// The console signals are taken here, one at a time, and never in signal
// context: every thread of ours blocks them, this one included, and waits
// for them synchronously, so that a blocking call elsewhere (the wait for
// Enter) is never interrupted by one.
void dispatch_events() {
    const sigset_t taken = console_signals();
    for (;;) {
        const int signal_number = sigwaitinfo(&taken, nullptr);
        for (const console_event &event : events) {
            if (event.signal_number != signal_number) {
                continue;
            }
            registered_handler(event.code);
            if (event.ends_process) {
                end_as_default_action(signal_number);
            }
        }
    }
}

// Blocks every signal for the scope; on the way out, by return or by a
// thread start that throws, the thread gets its own mask back with the
// console signals added when the dispatcher started.
class dispatcher_start_mask {
public:
    dispatcher_start_mask() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &callers_);
    }
    ~dispatcher_start_mask() { pthread_sigmask(SIG_SETMASK, &callers_, nullptr); }
    dispatcher_start_mask(const dispatcher_start_mask &) = delete;
    dispatcher_start_mask &operator=(const dispatcher_start_mask &) = delete;
    void keep_console_signals_blocked() {
        const sigset_t taken = console_signals();
        sigorset(&callers_, &callers_, &taken);
    }

private:
    sigset_t callers_;
};

} // namespace

void register_console_handler(console_handler handler) {
    registered_handler = handler;
    {
        // The dispatcher starts with every signal blocked, and this thread
        // keeps the console signals blocked from now on.
        dispatcher_start_mask mask;
        std::thread waiting(dispatch_events);
        dispatcher = waiting.native_handle();
        waiting.detach();
        mask.keep_console_signals_blocked();
    }
    // A handler rather than the default action, for the threads that do
    // not block the signals.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const console_event &event : events) {
        sigaction(event.signal_number, &action, nullptr);
    }
}

namespace {

// The prompt's terminal state, for the signal handler that puts it back.
struct termios saved_terminal;
volatile sig_atomic_t prompt_signal = 0;
constexpr int prompt_signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP};
constexpr size_t prompt_signal_count = std::size(prompt_signals);
struct sigaction saved_actions[prompt_signal_count];

// Signal context: the terminal is put back at once, whatever comes next.
void restore_terminal_on_signal(int signal_number) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    prompt_signal = signal_number;
}

void set_prompt_signal_handlers(bool install) {
    for (size_t i = 0; i < prompt_signal_count; ++i) {
        if (install) {
            struct sigaction action {};
            action.sa_handler = restore_terminal_on_signal;
            sigemptyset(&action.sa_mask);
            sigaction(prompt_signals[i], &action, &saved_actions[i]);
        } else {
            sigaction(prompt_signals[i], &saved_actions[i], nullptr);
        }
    }
}

// The prompt's signals stay blocked except inside ppoll, so that none can
// slip in between the test of the flag and the wait.
void wait_for_key_or_signal(const sigset_t &wait_mask) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (prompt_signal == 0) {
        if (ppoll(&input, 1, nullptr, &wait_mask) > 0) {
            unsigned char key = 0;
            if (read(STDIN_FILENO, &key, 1) > 0) {
                tcflush(STDIN_FILENO, TCIFLUSH); // the rest of a multi-byte key
            }
            return; // a key, or the end of input
        }
    }
}

void read_one_key_from_terminal() {
    struct termios raw = saved_terminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO)); // ISIG stays: Ctrl+C is a signal
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal_number : prompt_signals) {
        sigaddset(&blocked, signal_number);
    }
    for (;;) {
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        prompt_signal = 0;
        set_prompt_signal_handlers(true);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        wait_for_key_or_signal(previous);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        set_prompt_signal_handlers(false);
        const int caught = prompt_signal;
        if (caught != 0) {
            raise(caught); // pending until unblocked, then the action in force before the prompt
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (caught == 0) {
            return;
        }
        // Still here: that action did not end the process (stopped, then
        // continued), so the prompt waits again.
    }
}

} // namespace

void wait_for_key() {
    // The prompt goes to standard error: standard output carries only the
    // program's own messages, also when it is redirected. What they hold so
    // far is flushed first, so that a Ctrl+C at the prompt, which ends the
    // process by its default action, loses none of it.
    std::fflush(stdout);
    std::fputs("Press any key to continue . . . ", stderr);
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_terminal) == 0) {
        read_one_key_from_terminal();
    } else {
        std::getchar();
    }
    std::fputs("\n", stderr);
}

void wait_for_enter() {
    std::getchar();
}

void lock_output() {
    flockfile(stdout);
}

void unlock_output() {
    funlockfile(stdout);
}

void write_output_unlocked(const char *bytes, std::size_t count) {
    fwrite_unlocked(bytes, 1, count, stdout);
}

bool standard_streams_are_terminal() {
    return isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
}

bool terminal_size(int &lines, int &columns) {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return false;
    }
    lines = size.ws_row;
    columns = size.ws_col;
    return true;
}

bool locale_is_utf8() {
    const char *codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}
