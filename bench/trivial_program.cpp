// The least a process of ours can do: a C++ program linked against the same
// libraries as tarq-demo (the link keeps each of them), which exits 0 on
// SIGINT, or at once when given "now". The floor for start-up, Ctrl+C and
// footprint.
#include <signal.h>

#include <cstring>

namespace {
volatile sig_atomic_t interrupted = 0;

void on_interrupt(int) {
    interrupted = 1;
}
} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "now") == 0) {
        return 0;
    }
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, &interrupt, &waiting);
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    while (interrupted == 0) {
        sigsuspend(&waiting); // SIGINT only arrives in here: no lost wake-up
    }
    return 0;
}
