// The simulated device's few platform calls, behind one small interface.
// One implementation file per platform sits beside this header.
#ifndef TARQSIM_PLATFORM_H
#define TARQSIM_PLATFORM_H

#include <cstddef>
#include <functional>
#include <thread>

namespace tarqsim {

// Starts body on a thread of the library's own in which no signal is ever
// delivered (where signals exist), so that the program's signal handling
// never runs on it. The caller's own signal mask is left as it was.
std::thread start_library_thread(std::function<void()> body);

// Writes the bytes to standard error in a single write, so that lines from
// different threads never interleave.
void write_to_stderr(const char *bytes, std::size_t count);

} // namespace tarqsim

#endif
