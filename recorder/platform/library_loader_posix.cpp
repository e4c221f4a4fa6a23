#include "platform/library_loader.h"

#include <dlfcn.h>

namespace recorder {

void *open_library(const char *path, std::string &error) {
    // Local: the recorded library's symbols must not stand in for ours.
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *reason = dlerror();
        error = reason != nullptr ? reason : "unknown error";
    }
    return library;
}

void *library_symbol(void *library, const char *name) {
    return dlsym(library, name);
}

} // namespace recorder
