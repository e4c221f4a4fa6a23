// Windows: no signals to block; a console control event arrives on a
// thread the system creates, never on ours.
#include <io.h>

#include <cstdio>

#include "platform.h"

namespace tarqsim {

std::thread start_library_thread(std::function<void()> body) {
    return std::thread(std::move(body));
}

void write_to_stderr(const char *bytes, std::size_t count) {
    // _write keeps the stream's text mode, so each line ends in CR LF as
    // every other line of a console program on Windows does.
    const int fd = _fileno(stderr);
    while (count > 0) {
        const int written = _write(fd, bytes, static_cast<unsigned>(count));
        if (written <= 0) {
            return;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

} // namespace tarqsim
