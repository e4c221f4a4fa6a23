// The times of rounds through the benchmarks' timed library
// (bench/timed_library.cpp): when each round's last callback came, when a
// client received it, and the latencies between.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace bench {

// CLOCK_MONOTONIC, as the timed library notes it.
using round_clock = std::chrono::steady_clock;
using round_moments = std::map<long, round_clock::time_point>;

// The timed library's file of "<round> <nanoseconds>" lines.
round_moments callback_times(const std::string &path);

// From each round's callback to its receipt, for the rounds in both.
std::vector<std::chrono::nanoseconds> latencies_of(const round_moments &sent,
                                                   const round_moments &received);

// The value at fraction p (0.5: the median) of the sorted values; 0 for none.
std::chrono::nanoseconds percentile(std::vector<std::chrono::nanoseconds> values, double p);

} // namespace bench
