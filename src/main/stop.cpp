#include "main/stop.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "device_session.h"
#include "program.h"

std::atomic<bool> isRunning{false};

namespace {
// Ctrl+C (on the console handler's thread) and main's own end may both
// reach the shutdown sequence; this keeps the two from interleaving.
std::mutex shutdown_mutex;
// Set, under the lock, once a Ctrl+C's shutdown has begun: that shutdown
// ends the process, and whoever comes after it only waits for the end.
bool process_ending = false;
} // namespace

int end_tarq(uint32_t code) {
    if (code != STOP_CTRL_C && code != STOP_FROM_MAIN) {
        return 1;
    }
    {
        std::lock_guard<std::mutex> serialised(shutdown_mutex);
        if (process_ending) {
            wait_for_the_end();
        }
        process_ending = code != STOP_FROM_MAIN;
        std::puts("\nExit the program ...");
        stop_and_close_device();
        isRunning = false;
        if (code == STOP_FROM_MAIN) {
            return 1;
        }
    }
    // Unlocked first: a thread of ours waiting for the lock is then let in
    // on every platform, and waits for the end. Left to the exit, the lock
    // is granted only where one held by an exiting thread may be (Windows,
    // under Wine), and there main would run the shutdown a second time.
    std::exit(0); // flushes standard output
}
