#include "main/stop.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "device/device_session.h"

std::atomic<bool> isRunning{false};

namespace {
// Ctrl+C (on the console handler's thread) and main's own end may both
// reach the shutdown sequence; this keeps the two from interleaving.
std::mutex shutdown_mutex;
} // namespace

int end_tarq(uint32_t code) {
    if (code != STOP_CTRL_C && code != STOP_FROM_MAIN) {
        return 1;
    }
    std::lock_guard<std::mutex> serialised(shutdown_mutex);
    std::puts("\nExit the program ...");
    stop_and_close_device();
    isRunning = false;
    if (code != STOP_FROM_MAIN) {
        std::exit(0); // flushes standard output
    }
    return 1;
}
