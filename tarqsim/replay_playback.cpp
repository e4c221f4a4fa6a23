// A replayed device's callbacks: the recorded ones, at their recorded
// times from the start, on an absolute schedule; once they are all played
// the thread waits for the stop.
#include "monitor.h"
#include "trace_parser.h"

namespace tarqsim {

void deliver_recorded(monitor &m, const tarqtrace::recorded_callback &recorded) {
    if (!recorded.has_reading) {
        m.hand_over(recorded.error_code, recorded.kind, nullptr);
        return;
    }
    SensorReading reading = tarqtrace::recorded_reading(recorded);
    m.hand_over(recorded.error_code, recorded.kind, &reading);
}

void play_replay(monitor &m, const replay_plan &plan) {
    const auto started = std::chrono::steady_clock::now();
    replay_cursor cursor;
    std::size_t index = 0;
    int64_t due_us = 0;
    while (next_replayed(plan.session, plan.options, cursor, index, due_us)) {
        if (!m.wait_until(started + std::chrono::microseconds(due_us))) {
            return;
        }
        deliver_recorded(m, plan.session.callbacks[index]);
    }
    m.wait_for_stop();
}

} // namespace tarqsim
