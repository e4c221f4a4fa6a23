// tarq-demo's threads with nothing else: a main thread that sleeps in
// 100 ms steps, a worker that waits on a condition variable as the
// library's monitoring thread does, and a signal thread that takes SIGINT,
// stops and joins the worker, then exits 0. Beside the trivial program it
// shows what that shape alone costs on Ctrl+C.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

std::mutex mutex;
std::condition_variable wake;
bool stop = false;

void on_signal(int) {}

// Started with pthread_create, as the library's thread is: std::thread
// would free its start record on the worker as it ends, the worker's first
// use of the allocator, for which the C library would set up an arena then.
void *work(void *) {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait_for(lock, std::chrono::hours(1), [] { return stop; });
    return nullptr;
}

} // namespace

int main() {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr); // every thread inherits it
    pthread_t worker{};
    pthread_create(&worker, nullptr, work, nullptr);
    std::thread([&] {
        int taken = 0;
        sigwait(&interrupt, &taken);
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        pthread_join(worker, nullptr);
        std::exit(0);
    }).detach();
    struct sigaction action {};
    action.sa_handler = on_signal; // caught, as tarq-demo's is
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
