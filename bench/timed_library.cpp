// A libtarq of the benchmarks' own: seven sensors reporting every
// interval, each round's CO2 value its round number (modulo 65536), and the
// monotonic time of each round's last callback kept, so that a benchmark
// can tell how long a round took from the library's callback to a client
// (tarq-mqtt's subscriber, tarq-web's event client, their floors).
// BENCH_CALLBACK_TIMES names the file that gets one line per round when
// monitoring stops: "<round> <nanoseconds>"; BENCH_ROUNDS stops the rounds
// after that many.
#include <sensorlib/tarq.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t every_kind = 0x7F;

std::mutex mutex;
std::condition_variable wake;
bool stopping = false;
std::thread monitor;
std::vector<int64_t> round_times; // only the monitor thread writes, until joined

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void deliver(TARQDataCallback callback, uint32_t kind, uint16_t a, uint16_t b) {
    const uint8_t first[4] = {uint8_t(a >> 8), uint8_t(a), uint8_t(b >> 8), uint8_t(b)};
    const uint8_t second[2] = {uint8_t(b >> 8), uint8_t(b)};
    SensorReading reading{first, kind == SENSOR_TH ? 4 : 2, second, 2, 0};
    callback(0, kind, &reading);
}

void run(MonitorParam param, long rounds) {
    const auto interval = std::chrono::milliseconds(param.interval);
    auto next = std::chrono::steady_clock::now() + interval;
    for (long round = 0; round < rounds; ++round) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (wake.wait_until(lock, next, [] { return stopping; })) {
                return;
            }
        }
        next += interval;
        const auto n = static_cast<uint16_t>(round);
        deliver(param.callback, SENSOR_HCHO, 4, 0);
        deliver(param.callback, SENSOR_PM, 134, 207);
        deliver(param.callback, SENSOR_CO2, n, 0);
        deliver(param.callback, SENSOR_CO, 7, 0);
        deliver(param.callback, SENSOR_O3, 3, 0);
        deliver(param.callback, SENSOR_TVOC, 199, 0);
        round_times.push_back(monotonic_ns());
        deliver(param.callback, SENSOR_TH, 25000, 26000);
    }
}

void write_times() {
    const char *path = std::getenv("BENCH_CALLBACK_TIMES");
    std::FILE *file = path != nullptr ? std::fopen(path, "w") : nullptr;
    if (file == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < round_times.size(); ++i) {
        std::fprintf(file, "%zu %lld\n", i, static_cast<long long>(round_times[i]));
    }
    std::fclose(file);
}

void stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (monitor.joinable()) {
        monitor.join();
        write_times();
    }
}

} // namespace

extern "C" {

TARQ_API int32_t TARQDebugLevel(int32_t) {
    return 0;
}

TARQ_API int32_t TARQOpenDevice(void) {
    return 0;
}

TARQ_API int32_t TARQShowVer(char *version) {
    std::snprintf(version, TARQ_VERSION_SIZE, "BENCH 1");
    return 0;
}

TARQ_API int32_t TARQQuery(uint32_t *attached_mask) {
    *attached_mask = every_kind;
    return 0;
}

TARQ_API int32_t TARQSensorInfo(SensorDesc *desc) {
    const uint32_t kind = desc->kind;
    std::memset(desc, 0, sizeof *desc);
    desc->kind = kind;
    std::snprintf(desc->pid, sizeof desc->pid, "B-%02X", kind);
    std::snprintf(desc->fw_ver, sizeof desc->fw_ver, "1.0");
    std::snprintf(desc->sn, sizeof desc->sn, "BENCH%02X", kind);
    return 0;
}

TARQ_API int32_t TARQInit(int32_t flag, MonitorParam *param) {
    if (flag == 0) {
        stop();
        return 0;
    }
    if (monitor.joinable() || param == nullptr || param->callback == nullptr) {
        return -3;
    }
    const char *rounds = std::getenv("BENCH_ROUNDS");
    stopping = false;
    monitor = std::thread(run, *param, rounds != nullptr ? std::atol(rounds) : 1L << 40);
    return 0;
}

TARQ_API int32_t TARQCloseDevice(void) {
    stop();
    return 0;
}
}
