// POSIX tests only: while one of these lives, every new thread of the
// process asks for a stack larger than any machine has, so that its start
// fails (std::thread throws) without touching the code under test.
#ifndef TESTS_SUPPORT_FAILING_THREAD_STARTS_POSIX_H
#define TESTS_SUPPORT_FAILING_THREAD_STARTS_POSIX_H

#include <pthread.h>
#include <signal.h>

#include <cstddef>

class failing_thread_starts {
public:
    failing_thread_starts() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 42);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~failing_thread_starts() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    failing_thread_starts(const failing_thread_starts &) = delete;
    failing_thread_starts &operator=(const failing_thread_starts &) = delete;

private:
    pthread_attr_t saved_;
};

// Signals 1 to 64 that set holds, as a bit mask, for comparisons that
// print which signals differ.
inline unsigned long long signal_bits(const sigset_t &set) {
    unsigned long long bits = 0;
    for (int s = 1; s <= 64 && s < NSIG; ++s) {
        if (sigismember(&set, s) == 1) {
            bits |= 1ULL << (s - 1);
        }
    }
    return bits;
}

inline unsigned long long current_signal_mask() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return signal_bits(mask);
}

#endif
