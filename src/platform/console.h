// The few platform calls the program needs, behind one small interface.
// One implementation file per platform sits beside this header.
#pragma once

#include <cstdint>

using console_handler = int (*)(uint32_t code);

// Registers handler for console control events. On POSIX the signals map to
// the console event codes: SIGINT 0, SIGQUIT 1, SIGHUP 2, SIGTERM 6. The
// handler runs on a thread of its own, never in signal context. For SIGHUP
// and SIGTERM, once the handler returns, standard output is flushed and the
// process ends as the signal's default action would.
void register_console_handler(console_handler handler);

// Prints a prompt and waits for one key press (one byte when standard input
// is not a terminal); returns at once at end of input.
void wait_for_key();
