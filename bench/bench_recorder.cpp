// Cost per callback of what the recorder adds: one trace line
// formatted into the stream's buffer (the trace goes to a discarded file).
// Compare with bench_readings, the cost of printing the same reading.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "trace_writer.h"
#include "unknown_kind.h"

namespace {

const uint8_t value_bytes[] = {0x04, 0x00};
const uint8_t pm10_bytes[] = {0x03, 0xE8};
const uint8_t th_bytes[] = {0x66, 0x66, 0x80, 0x00};
const uint8_t odd_bytes[] = {0x01, 0x02, 0x0A};

void record(benchmark::State &state, uint32_t name, int32_t error_code, SensorReading reading) {
    for (auto _ : state) {
        recorder::write_callback(0, error_code, name, &reading);
    }
}

SensorReading with(const uint8_t *first, int32_t first_len, const uint8_t *second = nullptr,
                   int32_t second_len = 0) {
    return SensorReading{first, first_len, second, second_len, 3};
}

BENCHMARK_CAPTURE(record, hcho, SENSOR_HCHO, 0, with(value_bytes, 2));
BENCHMARK_CAPTURE(record, pm, SENSOR_PM, 0, with(value_bytes, 2, pm10_bytes, 2));
BENCHMARK_CAPTURE(record, th, SENSOR_TH, 0, with(th_bytes, 4));
BENCHMARK_CAPTURE(record, unknown_kind, unknown_kind, 0, with(odd_bytes, 3, odd_bytes, 1));
BENCHMARK_CAPTURE(record, error_report, SENSOR_CO, -7, SensorReading{});

} // namespace

int main(int argc, char **argv) {
    std::string error;
    if (!recorder::open_trace("/dev/null", error)) {
        return EXIT_FAILURE;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
