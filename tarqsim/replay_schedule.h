// When each recorded callback of a replay is due: the recorded offsets,
// from a chosen offset on, at a chosen speed, once or in a loop. Pure
// arithmetic, apart from the clock, so that tests can check it value by value.
#ifndef TARQSIM_REPLAY_SCHEDULE_H
#define TARQSIM_REPLAY_SCHEDULE_H

#include <cstddef>
#include <cstdint>

#include "trace_parser.h"

namespace tarqsim {

struct replay_options {
    bool loop = false;
    double speed = 1.0;   // 2: twice as fast
    int64_t start_us = 0; // callbacks recorded before this offset are skipped
};

struct replay_cursor {
    bool started = false;
    std::size_t next = 0;     // index of the next callback in the session
    int64_t loop_base_us = 0; // recorded time at which the current pass began
};

// The next callback to play and when it is due, in microseconds since the
// replayed monitoring began. False once the replay has nothing more to play.
bool next_replayed(const tarqtrace::recorded_session &session, const replay_options &options,
                   replay_cursor &cursor, std::size_t &index, int64_t &due_us);

} // namespace tarqsim

#endif
