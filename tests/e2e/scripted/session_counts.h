// What the scripted library's clients share: a callback for each of two
// sessions that counts its readings, and a bounded wait for a count.
#pragma once

#include <sensorlib/tarq.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace session_counts {

inline std::atomic<int> first_count{0};
inline std::atomic<int> second_count{0};

inline void first_callback(int32_t, uint32_t, SensorReading *) {
    ++first_count;
}

inline void second_callback(int32_t, uint32_t, SensorReading *) {
    ++second_count;
}

// Waits up to 5 s for the count to reach at_least.
inline bool wait_for(const std::atomic<int> &count, int at_least) {
    for (int tries = 0; tries < 1000 && count < at_least; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return count >= at_least;
}

} // namespace session_counts
