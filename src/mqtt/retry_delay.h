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

// Connections the broker closes soon after they were made, one after the
// other: what another client with the same client id causes, as each
// connect of one ends the session of the other.
class session_takeover_watch {
public:
    static constexpr std::chrono::seconds short_session{10};

    // After a connection that was lost, how long it had lasted; true once
    // per streak, at the second short one in a row.
    bool lost_after(std::chrono::steady_clock::duration lasted) {
        if (lasted >= short_session) {
            streak_ = 0;
            said_ = false;
            return false;
        }
        ++streak_;
        if (streak_ >= 2 && !said_) {
            said_ = true;
            return true;
        }
        return false;
    }

private:
    int streak_ = 0;
    bool said_ = false;
};
