// Wall-clock time as text, ISO 8601 in UTC: the one writer, beside its
// parser, for the trace's start line and every program's time stamps.
#ifndef TRACE_UTC_TEXT_H
#define TRACE_UTC_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tarqtrace {

// Microseconds since the Unix epoch as "2026-01-31T12:00:00.250Z", with
// digits (0 to 6) decimals of the second, rounded down.
std::string utc_text(int64_t unix_us, int digits);

// "YYYY-MM-DDTHH:MM:SS", an optional fraction of up to 9 digits (those past
// the sixth ignored), then "Z". False for anything else.
bool parse_utc(std::string_view text, int64_t &unix_us);

} // namespace tarqtrace

#endif
