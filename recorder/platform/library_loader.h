// Loading the library being recorded: one file per platform behind this
// header.
#ifndef RECORDER_LIBRARY_LOADER_H
#define RECORDER_LIBRARY_LOADER_H

#include <string>

namespace recorder {

// Loads the library at path; nullptr and a reason on failure.
void *open_library(const char *path, std::string &error);

// The address of an exported function; nullptr when it has none by that name.
void *library_symbol(void *library, const char *name);

} // namespace recorder

#endif
