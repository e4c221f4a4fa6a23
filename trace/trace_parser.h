// The trace parser: a pure function of the text, so that tests and a
// fuzzer can drive it.
#ifndef TRACE_TRACE_PARSER_H
#define TRACE_TRACE_PARSER_H

#include <optional>
#include <string>
#include <string_view>

#include <sensorlib/tarq.h>

#include "trace_records.h"

namespace tarqtrace {

// Parses a trace. On failure returns false and sets error to one line per
// problem (at most a few), "<file_name>:<line>: <message>", each ending in
// a line feed.
bool parse_trace(std::string_view text, const char *file_name, trace_recording &out,
                 std::string &error);

// One event line alone, as a live trace sends them after its head: read as
// the parser reads it after a monitor line. A callback line gives its
// record; a call or monitor line is checked and gives none. On a problem
// returns false with its message (no file or line number).
bool parse_event_line(std::string_view line, std::optional<recorded_callback> &callback,
                      std::string &error);

// The reading a recorded callback carried, pointing into its bytes; a
// present area of no bytes still gets a pointer, as it was recorded. Only
// for callbacks with a reading.
SensorReading recorded_reading(const recorded_callback &callback);

// The first session whose TARQInit(1) was recorded: a replay answers with
// its status and, when that is 0, plays its callbacks. nullptr if none.
const recorded_session *first_session(const trace_recording &trace);

} // namespace tarqtrace

#endif
