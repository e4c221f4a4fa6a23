// second_start_client [READINGS [DELAY_MS]]: opens the device, waits
// DELAY_MS, starts monitoring, and once two readings have come starts it a
// second time with another callback, which the library refuses while the
// first runs. Prints each start's status and how many readings each
// callback got; exits 0 once the first session's READINGS have arrived.
#include <sensorlib/tarq.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "session_counts.h"

using namespace session_counts;

int main(int argc, char **argv) {
    const int expected = argc > 1 ? std::atoi(argv[1]) : 5;
    const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 0;
    if (TARQOpenDevice() != 0) {
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    MonitorParam first{100, SENSOR_CO2 | SENSOR_TH, 0, first_callback};
    MonitorParam second{100, SENSOR_CO2, 0, second_callback};
    const int32_t first_status = TARQInit(1, &first);
    const bool started = wait_for(first_count, 2);
    const int32_t second_status = TARQInit(1, &second);
    const bool all = wait_for(first_count, expected);
    TARQInit(0, nullptr);
    TARQCloseDevice();
    std::printf("first=%d second=%d first_readings=%d second_readings=%d\n", first_status,
                second_status, first_count.load(), second_count.load());
    return started && all ? 0 : 1;
}
