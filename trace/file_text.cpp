#include "file_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace tarqtrace {

namespace {

struct file_closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

} // namespace

bool read_file_text(const char *path, std::string &text, std::string &error) {
    text.clear();
    errno = 0;
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path, "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    char chunk[64 * 1024];
    for (;;) {
        errno = 0;
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        try {
            text.append(chunk, got);
        } catch (const std::bad_alloc &) {
            error = std::strerror(ENOMEM);
            return false;
        } catch (const std::length_error &) {
            error = std::strerror(EFBIG);
            return false;
        }
        if (got < sizeof chunk) {
            break;
        }
    }
    if (std::ferror(file.get())) {
        // A folder opens on some systems and fails at the first read.
        error = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

} // namespace tarqtrace
