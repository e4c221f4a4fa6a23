// POSIX: signal masks for the library's thread, write(2) for its lines.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace tarqsim {

namespace {

// Blocks every signal for the scope, then gives the thread its own mask
// back on every way out, a thread start that throws included.
class all_signals_blocked {
public:
    all_signals_blocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &callers_);
    }
    ~all_signals_blocked() { pthread_sigmask(SIG_SETMASK, &callers_, nullptr); }
    all_signals_blocked(const all_signals_blocked &) = delete;
    all_signals_blocked &operator=(const all_signals_blocked &) = delete;

private:
    sigset_t callers_;
};

} // namespace

std::thread start_library_thread(std::function<void()> body) {
    // The thread inherits the mask in force when it is created.
    const all_signals_blocked blocked;
    return std::thread(std::move(body));
}

void write_to_stderr(const char *bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t written = ::write(STDERR_FILENO, bytes + done, count - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

} // namespace tarqsim
