/*
 * Builds the head of a session's trace as one growing string and times callback records with the
 * same clock. Construction starts the clock with the head; after that each observed call appends
 * one line, and the monitor line sets the point from which callback offsets count. One mutex
 * guards both the clock and the head.
 */
#include "session_trace.h"

#include "trace_lines.h"

namespace {

// The one slot a program's single monitoring session takes.
constexpr int monitor_slot = 0;

} // namespace

session_trace::session_trace() {
    times_.start(head_);
}

template <typename Format> void session_trace::add(Format format) {
    std::string line;
    // Taken before the time is read, so that no other thread can append a line between reading the
    // time and adding this one.
    std::lock_guard<std::mutex> lock(mutex_);
    format(line, times_.since_start());
    head_ += line;
    head_ += '\n';
}

void session_trace::debug_level_call(int32_t level, int32_t status) {
    add([&](std::string &line, int64_t at) {
        tarqtrace::format_debug_level_call(line, at, status, level);
    });
}

void session_trace::opened(int32_t status) {
    add([&](std::string &line, int64_t at) { tarqtrace::format_open_call(line, at, status); });
}

void session_trace::version_call(int32_t status, const char *buffer) {
    add([&](std::string &line, int64_t at) {
        tarqtrace::format_version_call(line, at, status, buffer);
    });
}

void session_trace::query_call(int32_t status, uint32_t mask) {
    add([&](std::string &line, int64_t at) {
        tarqtrace::format_query_call(line, at, status, &mask);
    });
}

void session_trace::identity(const sensor_kind &kind, int32_t status, const SensorDesc &desc) {
    add([&](std::string &line, int64_t at) {
        tarqtrace::format_sensor_info_call(line, at, status, kind.kind, &desc);
    });
}

void session_trace::monitoring(const MonitorParam &param) {
    std::string line;
    std::lock_guard<std::mutex> lock(mutex_);
    // The start has to be set before callback_line asks for an offset. Setting it and adding its
    // line under one lock means that callback_line never sees the one without the other.
    times_.monitor_starts(monitor_slot);
    tarqtrace::format_monitor_line(line, times_.since_start(), &param);
    head_ += line;
    head_ += '\n';
}

void session_trace::started(int32_t status) {
    add([&](std::string &line, int64_t at) { tarqtrace::format_init_call(line, at, status, 1); });
}

std::string session_trace::head() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return head_;
}

std::size_t session_trace::callback_line(std::string &line, int32_t error_code, uint32_t kind,
                                         const SensorReading *reading) const {
    int64_t offset = 0;
    {
        // The lock covers the clock alone; formatting works on the caller's own line and reading,
        // so it holds up no other thread.
        std::lock_guard<std::mutex> lock(mutex_);
        offset = times_.since_monitor(monitor_slot);
    }
    return tarqtrace::format_callback_line(line, offset, error_code, kind, reading);
}
