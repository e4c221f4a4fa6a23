// What the library tells about itself on standard error, which is never the
// program's: standard output belongs to the program.
#ifndef TARQSIM_DEBUG_LOG_H
#define TARQSIM_DEBUG_LOG_H

#include <cstdint>

namespace tarqsim {

void set_debug_level(int32_t level);
int32_t debug_level();

// One "tarqsim: " line, written with a single write so that lines from
// different threads never interleave; printed only at min_level or above.
[[gnu::format(printf, 2, 3)]] void debug_line(int32_t min_level, const char *format, ...);

// Printed whatever the level: problems with the device description.
[[gnu::format(printf, 1, 2)]] void error_line(const char *format, ...);

} // namespace tarqsim

#endif
