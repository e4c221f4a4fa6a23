// Writes the trace: one event a line, buffered, so that the callback path
// costs a few formatted bytes and no system call. Call lines are flushed at
// once (they are few); callback lines reach the file at the next call line
// (stop, close) or when the process exits.
#ifndef RECORDER_TRACE_WRITER_H
#define RECORDER_TRACE_WRITER_H

#include <cstdint>
#include <string>

#include <sensorlib/tarq.h>

namespace recorder {

// Creates the file and writes the version and start lines; false and a
// reason when it cannot. Until it succeeds, the writers below do nothing.
bool open_trace(const char *path, std::string &error);

// "call,<time>,<operation>,<status>" and the arguments, if any.
void write_call(const char *operation, int32_t status, const std::string &arguments = {});

// Monitoring sessions take turns in two slots, so that a start the library
// refuses leaves the running session's own slot, and its timing, alone.
constexpr int session_slots = 2;

// "monitor,<time>,..." just before monitoring starts in slot: the offsets
// of that slot's callbacks count from here.
void write_monitor(int slot, const MonitorParam *param);

// "callback,<offset>,<kind>,<error code>,<status>,<len>,<bytes>,<len>,<bytes>",
// the offset from the monitor line of slot's session.
void write_callback(int slot, int32_t error_code, uint32_t name, const SensorReading *reading);

// Bytes in hexadecimal, two digits each, or "-" for a NULL pointer.
std::string hex_bytes(const uint8_t *data, std::size_t length);

} // namespace recorder

#endif
