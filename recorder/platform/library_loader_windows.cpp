/*
 * Loads a DLL and looks up its exports through the Win32 loader, carrying the module handle as a
 * plain pointer.
 */
#include <windows.h>

#include "platform/library_loader.h"

namespace recorder {

void *open_library(const char *path, std::string &error) {
    HMODULE library = LoadLibraryA(path);
    if (library == nullptr) {
        // Only the numeric code is given; error is untouched on success.
        error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    }
    return reinterpret_cast<void *>(library);
}

void *library_symbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

} // namespace recorder
