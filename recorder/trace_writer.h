// Writes the trace: one event a line, buffered, so that the callback path
// costs a few formatted bytes and no system call. Call lines are flushed at
// once (they are few); callback lines reach the file at the next call line
// (stop, close) or when the process exits.
#ifndef RECORDER_TRACE_WRITER_H
#define RECORDER_TRACE_WRITER_H

#include <cstdint>
#include <string>

#include <sensorlib/tarq.h>

#include "trace_clock.h"

namespace recorder {

// Creates the file and writes the version and start lines; false and a
// reason when it cannot. Until it succeeds, the writers below do nothing.
bool open_trace(const char *path, std::string &error);

// One call line per operation, after it returned (trace/trace_lines.h
// formats them).
void write_debug_level(int32_t status, int32_t level);
void write_open(int32_t status);
void write_version(int32_t status, const char *version);
void write_query(int32_t status, const uint32_t *mask);
// kind: what the caller asked for, read before the call.
void write_sensor_info(int32_t status, uint32_t kind, const SensorDesc *desc);
void write_init(int32_t status, int32_t flag);
void write_close(int32_t status);

// Monitoring sessions take turns in two slots, so that a start the library
// refuses leaves the running session's own slot, and its timing, alone.
constexpr int session_slots = tarqtrace::trace_clock::slots;

// The monitor line, just before monitoring starts in slot: the offsets of
// that slot's callbacks count from here.
void write_monitor(int slot, const MonitorParam *param);

// One callback as it arrived, its offset from its own session's monitor line.
void write_callback(int slot, int32_t error_code, uint32_t name, const SensorReading *reading);

} // namespace recorder

#endif
