// Windows: no signals to block; a console control event arrives on a
// thread the system creates, never on ours.
#include <io.h>

#include <cstdio>
#include <thread>

#include "platform.h"

namespace tarqsim {

struct library_thread::native {
    std::thread thread;
};

library_thread::library_thread() : native_(std::make_unique<native>()) {}

library_thread::~library_thread() = default; // std::thread's own check

void library_thread::start(std::function<void()> body) {
    native_->thread = std::thread(std::move(body));
}

bool library_thread::joinable() const {
    return native_->thread.joinable();
}

void library_thread::join() {
    native_->thread.join();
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
