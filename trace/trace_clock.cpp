/*
 * Takes elapsed times from the steady clock, so that setting the system time cannot bend them or
 * turn them back. The system clock is read once for each start, for the UTC text of the start
 * line.
 */
#include "trace_clock.h"

#include "trace_lines.h"
#include "utc_text.h"

namespace tarqtrace {

namespace {

int64_t micros_since(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 from)
        .count();
}

std::string utc_now() {
    using namespace std::chrono;
    const auto now = duration_cast<microseconds>(system_clock::now().time_since_epoch());
    return utc_text(now.count(), 6);
}

} // namespace

void trace_clock::start(std::string &head) {
    started_ = clock::now();
    std::string line;
    format_version_line(line);
    // head is replaced, not added to. line can be used again below because each format function
    // overwrites it.
    head = line + '\n';
    format_start_line(line, utc_now());
    head += line + '\n';
}

int64_t trace_clock::since_start() const {
    return micros_since(started_);
}

void trace_clock::monitor_starts(int slot) {
    monitoring_[slot] = clock::now();
}

int64_t trace_clock::since_monitor(int slot) const {
    return micros_since(monitoring_[slot]);
}

} // namespace tarqtrace
