// The library's own share of a monitoring run: starts monitoring with a
// callback that does nothing, for the interval and the time given, then
// stops. Its CPU time is what the library's thread costs any program.
//   library_alone_client INTERVAL_MS RUN_MS
#include <sensorlib/tarq.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

void ignore(int32_t, uint32_t, SensorReading *) {}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        return 2;
    }
    MonitorParam param{std::atoi(argv[1]), 0x7F, 1, ignore};
    if (TARQOpenDevice() != 0 || TARQInit(1, &param) != 0) {
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
    TARQInit(0, nullptr);
    TARQCloseDevice();
    return 0;
}
