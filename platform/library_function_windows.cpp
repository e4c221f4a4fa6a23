#include "library_function.h"

#include <windows.h>

library_function find_library_function(const char *name) {
    // Loaded with the program, through its import table.
    const HMODULE library = GetModuleHandleW(L"libtarq.dll");
    if (library == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<library_function>(GetProcAddress(library, name));
}
