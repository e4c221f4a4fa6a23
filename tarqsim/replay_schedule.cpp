/*
 * Works out which recorded callback plays next and when it is due, keeping all progress in the
 * caller's cursor, which therefore belongs to one session and one set of options.
 */
#include "replay_schedule.h"

#include <algorithm>
#include <cmath>

namespace tarqsim {

namespace {

std::size_t first_played(const tarqtrace::recorded_session &session, int64_t start_us) {
    // The binary search needs the callbacks in ascending offset order; one exactly at the start
    // offset is still played.
    auto first = std::lower_bound(
        session.callbacks.begin(), session.callbacks.end(), start_us,
        [](const tarqtrace::recorded_callback &cb, int64_t at) { return cb.offset_us < at; });
    return static_cast<std::size_t>(first - session.callbacks.begin());
}

// One pass lasts from the start offset to the last callback, plus one
// recorded interval, so that the next pass keeps the device's rhythm.
int64_t pass_length_us(const tarqtrace::recorded_session &session, int64_t start_us) {
    int64_t interval_us = static_cast<int64_t>(std::max<int32_t>(session.interval, 1)) * 1000;
    return session.callbacks.back().offset_us - start_us + interval_us;
}

} // namespace

bool next_replayed(const tarqtrace::recorded_session &session, const replay_options &options,
                   replay_cursor &cursor, std::size_t &index, int64_t &due_us) {
    std::size_t first = first_played(session, options.start_us);
    if (!cursor.started) {
        cursor = {true, first, 0};
    }
    if (cursor.next >= session.callbacks.size()) {
        // With nothing at or after the start offset even a looping replay ends here, so back() is
        // never called on an empty list.
        if (!options.loop || first >= session.callbacks.size()) {
            return false;
        }
        cursor.loop_base_us += pass_length_us(session, options.start_us);
        cursor.next = first;
    }
    index = cursor.next++;
    double recorded = static_cast<double>(cursor.loop_base_us + session.callbacks[index].offset_us -
                                          options.start_us);
    // The speed divides the loop base too: offset 5000000 with start 2000000 at speed 2 is due at
    // 1500000.
    due_us = std::llround(recorded / options.speed);
    return true;
}

} // namespace tarqsim
