// Soak: runs tarq-demo at a 1 ms interval with all seven kinds for N seconds
// (default 30), its standard output read as it comes, then Ctrl+C. Checks
// that it exits 0, that its memory stays flat, that its readings keep to
// their schedule and that every reading delivered was printed.
//
//   soak_run [seconds]     exit status 0 when every check holds
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "transcript.h"

namespace {

using namespace e2e;
using clock_type = std::chrono::steady_clock;

constexpr int interval_ms = 1;
constexpr int min_seconds = 8; // below this the memory windows hold too few samples
constexpr int warm_up_samples = 2;
constexpr long allowed_growth_kib = 256;

const std::string soak_ini =
    "[setting]\ndebug_level = 1\n"
    "[monitor]\ninterval = 1\nauto_scan = 0\ncheck_status = 1\n"
    "[sensor]\nHCHO = 1\nPM = 1\nCO2 = 1\nCO = 1\nO3 = 1\nTVOC = 1\nTH = 1\n";

// One line per reading of each kind (PM and TH print a second line each).
const char *const reading_lines[] = {
    "HCHO  [ unit: 0.01    ppm ] : ", "PM2.5 [ unit: 0.1  ug/m^3 ] : ",
    "CO2   [ unit: 1       ppm ] : ", "CO    [ unit: 0.1     ppm ] : ",
    "O3    [ unit: 0.01    ppm ] : ", "TVOC  [ unit: 0.001   ppm ] : ",
    "TEMP  [ unit: 0.01      C ] : ",
};
const std::string pm10_line = "PM10  [ unit: 0.1  ug/m^3 ] : ";
const std::string rh_line = "RH    [ unit: 0.01      % ] : ";

// Resident memory in KiB; nullopt once the process has gone.
std::optional<long> resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            long kib = 0;
            if (status >> kib) {
                return kib;
            }
        }
    }
    return std::nullopt;
}

struct stop_report {
    long readings = -1;
    long error_reports = -1;
};

// The library's "monitoring stopped: N readings, M error reports delivered".
stop_report parse_stop_line(const std::string &err) {
    stop_report report;
    const std::string marker = "tarqsim: monitoring stopped: ";
    const size_t at = err.rfind(marker);
    if (at != std::string::npos) {
        std::sscanf(err.c_str() + at + marker.size(), "%ld readings, %ld error reports",
                    &report.readings, &report.error_reports);
    }
    return report;
}

long max_of(const std::vector<long> &samples, size_t from, size_t to) {
    return *std::max_element(samples.begin() + static_cast<long>(from),
                             samples.begin() + static_cast<long>(to));
}

int failures = 0;

void check(bool holds, const std::string &what) {
    if (!holds) {
        std::fprintf(stderr, "soak: FAILED: %s\n", what.c_str());
        ++failures;
    }
}

double ms_between(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    if (seconds < min_seconds) {
        std::fprintf(stderr, "usage: soak_run [seconds >= %d]\n", min_seconds);
        return 2;
    }

    const auto launched = clock_type::now();
    program_run run({.setup_ini = soak_ini});
    if (!run.wait_for_stderr("tarqsim: TARQInit(1) = 0", milliseconds(30000))) {
        std::fprintf(stderr, "soak: monitoring did not start\n%s", run.err().c_str());
        return 1;
    }
    const auto started = clock_type::now();

    std::vector<long> rss_kib; // one sample per second, the first at 1 s
    for (int i = 1; i <= seconds; ++i) {
        std::this_thread::sleep_until(started + std::chrono::seconds(i));
        const std::optional<long> rss = run.running() ? resident_kib(run.pid()) : std::nullopt;
        if (!rss) {
            std::fprintf(stderr, "soak: the program ended after %d s\n%s", i, run.err().c_str());
            return 1;
        }
        rss_kib.push_back(*rss);
    }
    const auto interrupted = clock_type::now();
    run.send_signal(SIGINT);
    const std::optional<exit_status> status = run.wait_exit(milliseconds(30000));
    const auto ended = clock_type::now();
    const std::string out = run.out();
    const std::string err = run.err();

    check(status && status->exited && status->code == 0,
          "exit status 0 after Ctrl+C (got " +
              (status ? std::string(status->exited ? "status " : "signal ") +
                            std::to_string(status->code)
                      : std::string("a time-out")) +
              ")");

    // Memory: after a short warm-up (stdio buffers, the monitor thread's
    // stack, lazily bound symbols) nothing in a tick allocates for good, so
    // the resident size stays within a few pages. The peak over the last
    // half is held to the peak over the first quarter after the warm-up,
    // plus 256 KiB: peaks, not single samples, so that a page the allocator
    // gives back and takes again does not count. At 1000 ticks a second and
    // at least ~half the run between the two windows, a leak of even a
    // 16-byte block per tick (less than one reading) grows by more than
    // that within the 30-second run, and by megabytes in ten minutes.
    const size_t usable = rss_kib.size() - warm_up_samples;
    const long early_max =
        max_of(rss_kib, warm_up_samples, warm_up_samples + std::max<size_t>(usable / 4, 1));
    const long late_max = max_of(rss_kib, rss_kib.size() / 2, rss_kib.size());
    check(late_max <= early_max + allowed_growth_kib, "memory grew from " +
                                                          std::to_string(early_max) + " KiB to " +
                                                          std::to_string(late_max) + " KiB");

    // Schedule: the device ticks on an absolute schedule, so the cycles
    // printed follow the time elapsed, however the ticks were spread. This
    // checks that behaviour (no drift, no lost or extra ticks), not speed:
    // 90% leaves room for a loaded machine's backlog at the moment of the
    // stop, and no more ticks than whole intervals since launch can exist.
    const double monitored_ms = ms_between(started, interrupted);
    const double upper_ms = ms_between(launched, ended);
    const size_t cycles = count(out, reading_lines[6]);
    const double expected = monitored_ms / interval_ms;
    check(static_cast<double>(cycles) >= 0.9 * expected,
          std::to_string(cycles) + " cycles printed, fewer than 90% of " +
              std::to_string(static_cast<long>(expected)));
    check(static_cast<double>(cycles) <= upper_ms / interval_ms + 2,
          std::to_string(cycles) + " cycles printed in " + std::to_string(upper_ms) + " ms");

    // Every kind every tick, lowest bit first: a stop in the middle of a
    // tick leaves the earlier kinds one ahead of TH at most.
    size_t printed = 0;
    for (const char *line : reading_lines) {
        const size_t n = count(out, line);
        printed += n;
        check(n >= cycles && n <= cycles + 1, std::string("kind \"") + line +
                                                  "\": " + std::to_string(n) + " lines for " +
                                                  std::to_string(cycles) + " cycles");
    }
    check(count(out, pm10_line) == count(out, reading_lines[1]), "a PM2.5 line without PM10");
    check(count(out, rh_line) == cycles, "a TEMP line without RH");

    const stop_report report = parse_stop_line(err);
    check(report.readings >= 0, "no \"monitoring stopped\" line on standard error");
    check(static_cast<long>(printed) == report.readings, std::to_string(report.readings) +
                                                             " readings delivered, " +
                                                             std::to_string(printed) + " printed");
    check(report.error_reports == 0 && count(out, "error_code: ") == 0,
          "error reports from a device with every sensor attached");

    std::printf("soak: %d s at %d ms, all seven kinds\n", seconds, interval_ms);
    std::printf("cycles: expected %ld (elapsed ms / interval), seen %zu (%.2f%%)\n",
                static_cast<long>(expected), cycles,
                100.0 * static_cast<double>(cycles) / expected);
    std::printf("readings: %ld delivered, %zu printed, %ld error reports\n", report.readings,
                printed, report.error_reports);
    std::printf("RSS: start %ld KiB, end %ld KiB, max %ld KiB; first quarter max %ld KiB, "
                "last half max %ld KiB (allowed +%ld KiB)\n",
                rss_kib.front(), rss_kib.back(), max_of(rss_kib, 0, rss_kib.size()), early_max,
                late_max, allowed_growth_kib);
    std::printf("soak: %s\n", failures == 0 ? "passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
