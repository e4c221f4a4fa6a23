// Cost per reading of data_cb_func for each kind, beside a baseline that
// prints the same bytes with one printf. Both print to a discarded stream.
// After the usual report comes one figure-table row per kind: the CPU time
// of the callback against its baseline (medians, with repetitions).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/ini_config.h"
#include "figure_table.h"
#include "readings/data_callback.h"

namespace {

const uint8_t value_bytes[] = {0x04, 0x00};
const uint8_t pm10_bytes[] = {0x03, 0xE8};
const uint8_t th_bytes[] = {0x66, 0x66, 0x80, 0x00};

SensorReading with(const uint8_t *first, int32_t first_len, const uint8_t *second = nullptr,
                   int32_t second_len = 0) {
    SensorReading reading{};
    reading.first_data = first;
    reading.first_len = first_len;
    reading.second_data = second;
    reading.second_len = second_len;
    reading.status = 3;
    return reading;
}

void callback(benchmark::State &state, uint32_t name, int32_t error_code, SensorReading reading,
              bool check_status) {
    ini_item.check_status = check_status;
    for (auto _ : state) {
        data_cb_func(error_code, name, &reading);
    }
}

// Keeps the baseline's arguments opaque, so it formats them as the
// callback does instead of printing a folded constant.
int opaque(int value) {
    benchmark::DoNotOptimize(value);
    return value;
}

void baseline_hcho(benchmark::State &state) {
    for (auto _ : state) {
        std::printf("HCHO  [ unit: 0.01    ppm ] : %-5d\n", opaque(1024));
    }
}

void baseline_pm(benchmark::State &state) {
    for (auto _ : state) {
        std::printf("PM2.5 [ unit: 0.1  ug/m^3 ] : %-5d\nPM10  [ unit: 0.1  ug/m^3 ] : %-5d\n",
                    opaque(1024), opaque(1000));
    }
}

void baseline_co2(benchmark::State &state) {
    for (auto _ : state) {
        std::printf("CO2   [ unit: 1       ppm ] : %-5d\n", opaque(1024));
    }
}

void baseline_co2_status(benchmark::State &state) {
    for (auto _ : state) {
        std::printf("CO2   [ unit: 1       ppm ] : %-5d (status: %d)\n", opaque(1024), opaque(3));
    }
}

void baseline_co_status(benchmark::State &state) {
    for (auto _ : state) {
        std::printf("CO    [ unit: 0.1     ppm ] : %-5d (status: %d)\n", opaque(1024), opaque(3));
    }
}

void baseline_o3_status(benchmark::State &state) {
    for (auto _ : state) {
        std::printf("O3    [ unit: 0.01    ppm ] : %-5d (status: %d)\n", opaque(1024), opaque(3));
    }
}

void baseline_tvoc_status(benchmark::State &state) {
    for (auto _ : state) {
        std::printf("TVOC  [ unit: 0.001   ppm ] : %-5d (status: %d)\n", opaque(1024), opaque(3));
    }
}

void baseline_th(benchmark::State &state) {
    for (auto _ : state) {
        std::printf("TEMP  [ unit: 0.01      C ] : %-5d\nRH    [ unit: 0.01      %% ] : %-5d\n",
                    opaque(2500), opaque(5650));
    }
}

void baseline_error(benchmark::State &state) {
    for (auto _ : state) {
        std::printf("error_code: %d, name: %X\n", opaque(-5), static_cast<unsigned>(opaque(0x40)));
    }
}

void baseline_dump(benchmark::State &state) {
    for (auto _ : state) {
        std::printf("name: %d, buf: [%02X] [%02X]\n [%02X] [%02X]\n", opaque(3), opaque(0x04),
                    opaque(0x00), opaque(0x03), opaque(0xE8));
    }
}

void register_pairs() {
    const SensorReading one = with(value_bytes, 2);
    const SensorReading pm = with(value_bytes, 2, pm10_bytes, 2);
    const SensorReading th = with(th_bytes, 4);
    benchmark::RegisterBenchmark("hcho/callback", callback, SENSOR_HCHO, 0, one, false);
    benchmark::RegisterBenchmark("hcho/printf", baseline_hcho);
    benchmark::RegisterBenchmark("pm/callback", callback, SENSOR_PM, 0, pm, false);
    benchmark::RegisterBenchmark("pm/printf", baseline_pm);
    benchmark::RegisterBenchmark("co2/callback", callback, SENSOR_CO2, 0, one, false);
    benchmark::RegisterBenchmark("co2/printf", baseline_co2);
    benchmark::RegisterBenchmark("co2_status/callback", callback, SENSOR_CO2, 0, one, true);
    benchmark::RegisterBenchmark("co2_status/printf", baseline_co2_status);
    benchmark::RegisterBenchmark("co_status/callback", callback, SENSOR_CO, 0, one, true);
    benchmark::RegisterBenchmark("co_status/printf", baseline_co_status);
    benchmark::RegisterBenchmark("o3_status/callback", callback, SENSOR_O3, 0, one, true);
    benchmark::RegisterBenchmark("o3_status/printf", baseline_o3_status);
    benchmark::RegisterBenchmark("tvoc_status/callback", callback, SENSOR_TVOC, 0, one, true);
    benchmark::RegisterBenchmark("tvoc_status/printf", baseline_tvoc_status);
    benchmark::RegisterBenchmark("th/callback", callback, SENSOR_TH, 0, th, false);
    benchmark::RegisterBenchmark("th/printf", baseline_th);
    benchmark::RegisterBenchmark("error/callback", callback, SENSOR_TH, -5, th, false);
    benchmark::RegisterBenchmark("error/printf", baseline_error);
    benchmark::RegisterBenchmark("dump/callback", callback, 0x03u, 0, pm, false);
    benchmark::RegisterBenchmark("dump/printf", baseline_dump);
}

// Passes every run on to the console and keeps each benchmark's CPU time
// per iteration: the least over its repetitions, the figure that a shared,
// busy machine disturbs least (the median aggregate when only aggregates
// are reported).
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as the library's own reporter does, so
    // that the rows can be picked out of the output.
    ratio_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string &name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration) {
                least_[name] = least_.count(name) == 0
                                   ? run.GetAdjustedCPUTime()
                                   : std::min(least_[name], run.GetAdjustedCPUTime());
            } else if (run.aggregate_name == "median") {
                medians_[name] = run.GetAdjustedCPUTime();
            }
        }
    }

    // Nanoseconds, the benchmarks' time unit; 0 when it did not run.
    double cpu_ns(const std::string &name) {
        if (least_.count(name) != 0) {
            return least_[name];
        }
        return medians_.count(name) != 0 ? medians_[name] : 0;
    }

    void print_rows(std::FILE *to) {
        for (const char *kind : kinds) {
            const double ours = cpu_ns(std::string(kind) + "/callback");
            const double floor = cpu_ns(std::string(kind) + "/printf");
            if (ours == 0 || floor == 0) {
                continue; // filtered out
            }
            bench::print_row(
                bench::ratio_row(
                    std::string("reading path, ") + kind,
                    bench::format_time(std::chrono::duration<double, std::nano>(ours)),
                    bench::format_time(std::chrono::duration<double, std::nano>(floor)),
                    ours / floor, 1.05, "≤ 1.05×"),
                to);
        }
    }

private:
    static constexpr const char *kinds[] = {"hcho",      "pm",        "co2",         "co2_status",
                                            "co_status", "o3_status", "tvoc_status", "th",
                                            "error",     "dump"};
    std::map<std::string, double> least_;
    std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char **argv) {
    // The readings go to a discarded, fully buffered stream; the report
    // still reaches the terminal, since std::cout keeps the original stream
    // (glibc lets stdout be assigned).
    std::FILE *discard = std::fopen("/dev/null", "w");
    if (discard == nullptr) {
        std::perror("/dev/null");
        return 1;
    }
    std::FILE *report = stdout;
    stdout = discard;
    // The callback runs on the library's thread, where stdio takes its
    // locks; once a second thread has existed it takes them here too, so the
    // baseline pays for them as the real program does.
    std::thread([] {}).join();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    register_pairs();
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.print_rows(report);
    return 0;
}
