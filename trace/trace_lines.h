// Each line of a trace, formatted from what the library handed over: the
// writer's half of the format. Each function replaces line's content with
// one whole line, without its line end; times are microseconds, of a call
// or monitor line since the trace started, of a callback since its monitor
// line.
#ifndef TRACE_TRACE_LINES_H
#define TRACE_TRACE_LINES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sensorlib/tarq.h>

namespace tarqtrace {

// "tarq-trace,<version>": the first line.
void format_version_line(std::string &line);
// "start,<utc>", e.g. 2026-12-16T04:59:36.000397Z.
void format_start_line(std::string &line, std::string_view utc);

// One "call" line per operation, after it returned, with what came back.
void format_debug_level_call(std::string &line, int64_t at_us, int32_t status, int32_t level);
void format_open_call(std::string &line, int64_t at_us, int32_t status);
// The text up to its NUL within the TARQ_VERSION_SIZE bytes; NULL: "-".
void format_version_call(std::string &line, int64_t at_us, int32_t status, const char *version);
void format_query_call(std::string &line, int64_t at_us, int32_t status, const uint32_t *mask);
// kind: what the caller asked for, read before the call; the record after it.
void format_sensor_info_call(std::string &line, int64_t at_us, int32_t status, uint32_t kind,
                             const SensorDesc *desc);
void format_init_call(std::string &line, int64_t at_us, int32_t status, int32_t flag);
void format_close_call(std::string &line, int64_t at_us, int32_t status);

// "monitor": what the MonitorParam held, just before TARQInit(1).
void format_monitor_line(std::string &line, int64_t at_us, const MonitorParam *param);

// "callback": one callback as it arrived. Returns how many bytes of its
// areas were left out (beyond max_area_bytes each); 0 when all were kept.
std::size_t format_callback_line(std::string &line, int64_t offset_us, int32_t error_code,
                                 uint32_t kind, const SensorReading *reading);

// How many bytes of an area a trace keeps, and the length it writes for
// it: all of them up to max_area_bytes; none for a length of 0 or less,
// which is written as it came.
std::size_t kept_area_bytes(int32_t length);
int32_t kept_area_length(int32_t length);

} // namespace tarqtrace

#endif
