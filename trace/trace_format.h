// The trace format's version and limits, shared by the writer and the
// parser.
#ifndef TRACE_TRACE_FORMAT_H
#define TRACE_TRACE_FORMAT_H

#include <cstddef>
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

// The one rule for what a trace takes of an area, the writer's and the
// parser's: the length written (as it came, up to max_area_bytes) and the
// bytes that follow it (none for a length of 0 or less).
constexpr int32_t kept_area_length(int32_t length) {
    return length > max_area_bytes ? max_area_bytes : length;
}
constexpr std::size_t kept_area_bytes(int32_t length) {
    return length > 0 ? static_cast<std::size_t>(kept_area_length(length)) : 0;
}

} // namespace tarqtrace

#endif
