// The trace format's version and limits, shared by the writer and the
// parser.
#ifndef TRACE_TRACE_FORMAT_H
#define TRACE_TRACE_FORMAT_H

#include <cstdint>

namespace tarqtrace {

// The version written, and the newest one the parser reads; older traces
// stay readable.
constexpr int trace_format_version = 1;

// The most bytes a trace keeps of one data area, far more than any kind
// needs. The writer keeps the first max_area_bytes of a longer area, with
// that as its length, and the recorder says so; the parser takes every
// area up to exactly this many, so that whatever is written is read back.
constexpr int32_t max_area_bytes = 16 * 1024 * 1024;

} // namespace tarqtrace

#endif
