// The programs' clocks, and their wall-clock time as text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

using wall_time = std::chrono::system_clock::time_point;
using steady_time = std::chrono::steady_clock::time_point;

// Microseconds since the Unix epoch, rounded down.
int64_t unix_micros(wall_time time);

// "2026-12-16T17:30:00.123Z": UTC, with milliseconds.
std::string iso_time(wall_time time);
