// How long the link waits before its next attempt at the broker: doubling
// from the first delay, never beyond the longest.
#pragma once

#include <algorithm>
#include <chrono>

inline constexpr std::chrono::seconds first_retry_delay{1};
inline constexpr std::chrono::seconds longest_retry_delay{30};

// The delay after one that did not lead to a connection.
constexpr std::chrono::seconds next_retry_delay(std::chrono::seconds delay) {
    return std::min(delay * 2, longest_retry_delay);
}
