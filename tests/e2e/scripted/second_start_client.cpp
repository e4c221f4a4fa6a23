// second_start_client [READINGS [DELAY_MS]]: opens the device, waits
// DELAY_MS, starts monitoring, and once two readings have come starts it a
// second time with another callback, which the library refuses while the
// first runs. Prints each start's status and how many readings each
// callback got; exits 0 once the first session's READINGS have arrived.
#include <sensorlib/tarq.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<int> first_count{0};
std::atomic<int> second_count{0};

void first_callback(int32_t, uint32_t, SensorReading *) {
    ++first_count;
}

void second_callback(int32_t, uint32_t, SensorReading *) {
    ++second_count;
}

bool wait_for_first(int count) {
    for (int tries = 0; tries < 1000 && first_count < count; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return first_count >= count;
}

} // namespace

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
    const bool started = wait_for_first(2);
    const int32_t second_status = TARQInit(1, &second);
    const bool all = wait_for_first(expected);
    TARQInit(0, nullptr);
    TARQCloseDevice();
    std::printf("first=%d second=%d first_readings=%d second_readings=%d\n", first_status,
                second_status, first_count.load(), second_count.load());
    return started && all ? 0 : 1;
}
