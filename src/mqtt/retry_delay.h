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
// connect of one ends the session of the other. Such a streak backs off as
// a broker that is down does, or two bridges would take each other's
// session every second for ever, each time a flap in Home Assistant.
class session_takeover_watch {
public:
    static constexpr std::chrono::seconds short_session{10};

    // After a connection that was lost, how long it had lasted; true once
    // per streak, at the second short one in a row.
    bool lost_after(std::chrono::steady_clock::duration lasted) {
        if (lasted >= short_session) {
            streak_ = 0;
            said_ = false;
            delay_ = first_retry_delay;
            return false;
        }
        ++streak_;
        if (streak_ >= 2) {
            delay_ = next_retry_delay(delay_);
        }
        if (streak_ >= 2 && !said_) {
            said_ = true;
            return true;
        }
        return false;
    }

    // The wait before reconnecting after the loss last told of.
    std::chrono::seconds delay() const { return delay_; }

private:
    int streak_ = 0;
    bool said_ = false;
    std::chrono::seconds delay_ = first_retry_delay;
};
