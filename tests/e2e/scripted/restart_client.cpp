// restart_client: opens the device, starts monitoring, and once two readings
// have come stops it and at once starts it again with another callback.
// Prints each start's status and how many readings each callback got once
// the second session has delivered SECOND readings (5 by default) and the
// first has had time for any it still delivers; exits 0 when they came.
#include <sensorlib/tarq.h>

#include <cstdio>
#include <cstdlib>

#include "session_counts.h"

using namespace session_counts;

int main(int argc, char **argv) {
    const int second_expected = argc > 1 ? std::atoi(argv[1]) : 5;
    if (TARQOpenDevice() != 0) {
        return 1;
    }
    MonitorParam first{100, SENSOR_CO2 | SENSOR_TH, 0, first_callback};
    MonitorParam second{100, SENSOR_CO2 | SENSOR_TH, 0, second_callback};
    const int32_t first_status = TARQInit(1, &first);
    const bool started = wait_for(first_count, 2);
    TARQInit(0, nullptr);
    const int32_t second_status = TARQInit(1, &second);
    const bool all = wait_for(second_count, second_expected);
    TARQInit(0, nullptr);
    TARQCloseDevice(); // also waits for the first session's end
    std::printf("first=%d second=%d first_readings=%d second_readings=%d\n", first_status,
                second_status, first_count.load(), second_count.load());
    return started && all ? 0 : 1;
}
