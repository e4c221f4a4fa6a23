// The trace format's version and limits.
#ifndef TRACE_TRACE_FORMAT_H
#define TRACE_TRACE_FORMAT_H

#include <cstdint>

namespace tarqtrace {

// The version written, and the newest one the parser reads; older traces
// stay readable.
constexpr int trace_format_version = 1;

// Largest data area a trace may carry, in bytes.
constexpr int32_t max_area_bytes = 65536;

} // namespace tarqtrace

#endif
