// The console layer's signal thread: the thread that starts it keeps its
// own mask (with the console signals added), also when the start fails.
#include <gtest/gtest.h>

#include <signal.h>

#include <system_error>

#include "console.h"
#include "failing_thread_starts_posix.h"

namespace {

int ignore_event(uint32_t) {
    return 1;
}

unsigned long long with_usr1_blocked() {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr); // a mask of the caller's own
    return current_signal_mask();
}

TEST(ConsoleSignalMask, StartingTheSignalThreadAddsOnlyTheConsoleSignals) {
    const unsigned long long before = with_usr1_blocked();
    register_console_handler(ignore_event);
    const unsigned long long console =
        1ULL << (SIGINT - 1) | 1ULL << (SIGQUIT - 1) | 1ULL << (SIGHUP - 1) | 1ULL << (SIGTERM - 1);
    EXPECT_EQ(current_signal_mask(), before | console);
}

TEST(ConsoleSignalMask, ASignalThreadThatCannotStartLeavesTheMaskAsItWas) {
    const unsigned long long before = with_usr1_blocked();
    {
        failing_thread_starts failing;
        EXPECT_THROW(register_console_handler(ignore_event), std::system_error);
    }
    EXPECT_EQ(current_signal_mask(), before);
}

} // namespace
