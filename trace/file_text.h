// A whole file read into memory, with the reason when it cannot be: a
// folder, a file that fails part way (an I/O error, /proc/self/mem) and a
// missing file all end in an error text, never in an exception. Traces are
// read with it, and so are the simulated device's descriptions.
#ifndef TRACE_FILE_TEXT_H
#define TRACE_FILE_TEXT_H

#include <string>

namespace tarqtrace {

// True with the bytes in text; false with the system's reason in error.
bool read_file_text(const char *path, std::string &text, std::string &error);

} // namespace tarqtrace

#endif
