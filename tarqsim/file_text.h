// A whole file read into memory, with the reason when it cannot be: a
// folder, a file that fails part way (an I/O error, /proc/self/mem) and a
// missing file all end in an error text, never in an exception.
#ifndef TARQSIM_FILE_TEXT_H
#define TARQSIM_FILE_TEXT_H

#include <string>

namespace tarqsim {

// True with the bytes in text; false with the system's reason in error.
bool read_file_text(const char *path, std::string &text, std::string &error);

} // namespace tarqsim

#endif
