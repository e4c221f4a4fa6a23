// POSIX: signal masks for the library's thread, write(2) for its lines.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace tarqsim {

std::thread start_library_thread(std::function<void()> body) {
    // The thread inherits the mask in force when it is created: block
    // everything for it, then give the caller its own mask back.
    sigset_t all;
    sigset_t callers;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &callers);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    return thread;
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
