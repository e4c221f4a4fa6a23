// The times of one trace, the writer's half of them: call and monitor lines
// count from the start line, a callback from its session's monitor line.
// Not locked: whoever writes a trace's lines keeps them in order already.
#ifndef TRACE_TRACE_CLOCK_H
#define TRACE_TRACE_CLOCK_H

#include <chrono>
#include <cstdint>
#include <string>

namespace tarqtrace {

class trace_clock {
public:
    // Monitoring sessions take turns in two slots, so that a start the
    // library refuses leaves the running session's own slot, and its
    // timing, alone.
    static constexpr int slots = 2;

    // Starts the trace now: head is its version and start lines, each
    // with its line end.
    void start(std::string &head);
    // Microseconds since the start line.
    int64_t since_start() const;
    // The monitor line of slot, now: its callbacks count from here.
    void monitor_starts(int slot);
    // Microseconds since slot's monitor line.
    int64_t since_monitor(int slot) const;

private:
    using clock = std::chrono::steady_clock;
    clock::time_point started_{};
    clock::time_point monitoring_[slots]{};
};

} // namespace tarqtrace

#endif
