// Schedule: how late each round of readings comes against start + n ×
// interval, at a 1 ms interval with all seven kinds, through the real
// library and the program's own callback printing to a file. The round's
// moment is the call for its first kind. No drift means that the lateness
// late in the run is no greater than early on. Prints one table row on
// standard output; the readings go to a temporary file.
//
//   bench_schedule [seconds]    default 60
#include <sensorlib/tarq.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "config/ini_config.h"
#include "figure_table.h"
#include "readings/data_callback.h"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

constexpr int interval_ms = 1;
constexpr uint32_t all_kinds = 0x7F;

std::vector<clock_type::time_point> rounds; // sized before monitoring starts
std::atomic<size_t> rounds_seen{0};

extern "C" void timed_callback(int32_t error_code, uint32_t name, SensorReading *reading) {
    if (name == SENSOR_HCHO) {
        const size_t n = rounds_seen.load(std::memory_order_relaxed);
        if (n < rounds.size()) {
            rounds[n] = clock_type::now();
            rounds_seen.store(n + 1, std::memory_order_relaxed);
        }
    }
    data_cb_func(error_code, name, reading);
}

// Median of the lateness of rounds [from, to).
nanoseconds median_lateness(std::vector<nanoseconds> lateness, size_t from, size_t to) {
    auto middle = lateness.begin() + static_cast<long>(from + (to - from) / 2);
    std::nth_element(lateness.begin() + static_cast<long>(from), middle,
                     lateness.begin() + static_cast<long>(to));
    return *middle;
}

} // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds < 1) {
        std::fprintf(stderr, "usage: bench_schedule [seconds >= 1]\n");
        return 2;
    }
    unsetenv("TARQ_SIM_DEVICE"); // the default device
    std::FILE *table = stdout;
    char path[] = "/tmp/tarq-schedule-XXXXXX";
    const int fd = mkstemp(path);
    std::FILE *readings = fd < 0 ? nullptr : fdopen(fd, "w");
    if (readings == nullptr) {
        std::perror("bench_schedule: temporary file");
        return 1;
    }
    unlink(path);
    stdout = readings; // what the callback prints goes to the file (glibc lets stdout be assigned)
    ini_item.check_status = true;
    rounds.resize(static_cast<size_t>(seconds) * 1000 / interval_ms + 1000);

    MonitorParam param{};
    param.interval = interval_ms;
    param.sensor_mask = all_kinds;
    param.callback = timed_callback;
    if (TARQOpenDevice() != 0) {
        std::fprintf(stderr, "bench_schedule: the device did not open\n");
        return 1;
    }
    const auto start = clock_type::now();
    if (TARQInit(1, &param) != 0) {
        std::fprintf(stderr, "bench_schedule: monitoring did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    TARQInit(0, nullptr);
    TARQCloseDevice();
    std::fclose(readings);

    const size_t n = rounds_seen.load();
    if (n < 20) {
        std::fprintf(stderr, "bench_schedule: only %zu rounds in %d s\n", n, seconds);
        return 1;
    }
    // The library's schedule starts when its thread does, which a loaded
    // machine may delay: its origin is the earliest that fits every round,
    // so that the lateness of the least late round is 0.
    const auto due = [&](size_t i) { return std::chrono::milliseconds(interval_ms) * (i + 1); };
    auto origin = rounds[0] - due(0);
    for (size_t i = 1; i < n; ++i) {
        origin = std::min(origin, rounds[i] - due(i));
    }
    std::vector<nanoseconds> lateness(n);
    for (size_t i = 0; i < n; ++i) {
        lateness[i] = rounds[i] - (origin + due(i));
    }
    const size_t tenth = n / 10;
    const nanoseconds early = median_lateness(lateness, 0, tenth);
    const nanoseconds late = median_lateness(lateness, n - tenth, n);
    const nanoseconds worst = *std::max_element(lateness.begin(), lateness.end());
    const nanoseconds growth = late - early;
    const nanoseconds growth_limit = std::chrono::milliseconds(interval_ms);
    std::fprintf(stderr,
                 "schedule: %zu rounds in %d s, the thread's schedule began %s after the call; "
                 "lateness median %s in the first tenth, %s in the last, max %s\n",
                 n, seconds, bench::format_time(origin - start).c_str(),
                 bench::format_time(early).c_str(), bench::format_time(late).c_str(),
                 bench::format_time(worst).c_str());
    bench::print_row({"schedule",
                      "late by " + bench::format_time(early) + " (first tenth), " +
                          bench::format_time(late) + " (last tenth), max " +
                          bench::format_time(worst),
                      "—", "growth " + bench::format_time(growth),
                      "no drift: the lateness does not grow", growth < growth_limit ? "yes" : "no"},
                     table);
    return 0;
}
