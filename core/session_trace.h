// The device's session as the recorder writes it (tarq-trace(5)), kept by a
// program that calls the library itself: an observer of the set-up that
// keeps its head (the version and start lines, then a line for each call
// and the monitor line, in the trace format's own formatters), and formats
// each callback's record the same way. A program streams the head and the
// records to whoever asks. Any thread: every member locks.
#pragma once

#include <sensorlib/tarq.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "device_session.h"
#include "trace_clock.h"

class session_trace : public setup_observer {
public:
    // The start line is now: make it just before the set-up.
    session_trace();

    void opened(int32_t status) override;
    void identity(const sensor_kind &kind, int32_t status, const SensorDesc &desc) override;
    void started(int32_t status) override;
    void debug_level_call(int32_t level, int32_t status) override;
    void version_call(int32_t status, const char *buffer) override;
    void query_call(int32_t status, uint32_t mask) override;
    void monitoring(const MonitorParam &param) override;

    // The head so far, each line with its line end.
    std::string head() const;
    // One callback's record, without its line end: its offset counts from
    // the monitor line. Returns the bytes of its areas a trace leaves out.
    std::size_t callback_line(std::string &line, int32_t error_code, uint32_t kind,
                              const SensorReading *reading) const;

private:
    // Adds one call line, formatted by format(line, microseconds since the start).
    template <typename Format> void add(Format format);

    mutable std::mutex mutex_;
    tarqtrace::trace_clock times_;
    std::string head_;
};
