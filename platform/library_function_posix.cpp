#include "library_function.h"

#include <dlfcn.h>

library_function find_library_function(const char *name) {
    // The library is loaded with the program, into the global scope.
    return reinterpret_cast<library_function>(dlsym(RTLD_DEFAULT, name));
}
