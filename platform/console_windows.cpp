// Windows console layer: console control events through
// SetConsoleCtrlHandler, the command interpreter's pause prompt, and the
// C runtime's own stream locks.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "console.h"

namespace {

console_handler registered_handler = nullptr;
// Set as soon as a Ctrl+C arrives, before its shutdown begins.
std::atomic<bool> ctrl_c_arrived{false};

// The system calls this on a thread it creates for each event.
BOOL WINAPI on_console_event(DWORD code) {
    if (code == CTRL_C_EVENT) {
        ctrl_c_arrived = true;
    }
    return registered_handler(static_cast<uint32_t>(code)) != 0 ? TRUE : FALSE;
}

bool input_is_console() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

[[noreturn]] void wait_for_the_shutdown() {
    for (;;) {
        Sleep(INFINITE);
    }
}

} // namespace

void register_console_handler(console_handler handler) {
    registered_handler = handler;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_key() {
    // What standard output holds so far goes first: the prompt is written
    // by another process, straight to the console.
    std::fflush(stdout);
    std::system("pause");
}

void wait_for_enter() {
    const int got = std::getchar();
    if (ctrl_c_arrived) {
        wait_for_the_shutdown(); // the handler's shutdown ends the process
    }
    if (got == EOF && input_is_console()) {
        // A Ctrl+C ends a console read at once, and its handler's thread
        // may start only a moment later; a real end of input from the
        // console is rare enough to pay that moment.
        for (int waited_ms = 0; waited_ms < 1000; waited_ms += 10) {
            if (ctrl_c_arrived) {
                wait_for_the_shutdown();
            }
            Sleep(10);
        }
    }
}

namespace {

using file_lock = void(__cdecl *)(FILE *);

struct runtime_stream_locks {
    file_lock lock = nullptr;
    file_lock unlock = nullptr;
};

// MinGW-w64 links a _lock_file of its own for msvcrt.dll, which is not the
// lock msvcrt's own stdio takes under every msvcrt (not under Wine's): a
// puts from another thread then lands inside a reading. The runtime's own
// pair is taken as well, after MinGW's (the order its printf takes them in).
runtime_stream_locks msvcrt_locks() {
    runtime_stream_locks locks;
#if defined(__MINGW32__) && !defined(_UCRT)
    if (HMODULE runtime = GetModuleHandleA("msvcrt.dll")) {
        locks.lock = reinterpret_cast<file_lock>(
            reinterpret_cast<void *>(GetProcAddress(runtime, "_lock_file")));
        locks.unlock = reinterpret_cast<file_lock>(
            reinterpret_cast<void *>(GetProcAddress(runtime, "_unlock_file")));
    }
    if (locks.lock == nullptr || locks.unlock == nullptr) {
        locks = {};
    }
#endif
    return locks;
}

const runtime_stream_locks &runtime_locks() {
    static const runtime_stream_locks locks = msvcrt_locks();
    return locks;
}

} // namespace

void lock_output() {
    _lock_file(stdout);
    if (runtime_locks().lock != nullptr) {
        runtime_locks().lock(stdout);
    }
}

void unlock_output() {
    if (runtime_locks().unlock != nullptr) {
        runtime_locks().unlock(stdout);
    }
    _unlock_file(stdout);
}

void write_output_unlocked(const char *bytes, std::size_t count) {
    // The C runtime's lock is recursive and the caller holds it, so fwrite
    // takes it again at little cost; not every runtime has _fwrite_nolock.
    std::fwrite(bytes, 1, count, stdout);
}

bool standard_streams_are_terminal() {
    DWORD mode = 0;
    return input_is_console() && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool terminal_size(int &lines, int &columns) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) {
        return false;
    }
    lines = info.srWindow.Bottom - info.srWindow.Top + 1;
    columns = info.srWindow.Right - info.srWindow.Left + 1;
    return true;
}

bool locale_is_utf8() {
    return GetConsoleOutputCP() == CP_UTF8;
}
