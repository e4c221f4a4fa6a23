// The run flag and the stop routine shared by main and the console handler.
#pragma once

#include <atomic>
#include <cstdint>

#include "console.h" // the stop codes

extern std::atomic<bool> isRunning;

// Console control handler and main's shutdown. Returns 1 (handled);
// for STOP_CTRL_C it ends the process with status 0 instead.
int end_tarq(uint32_t code);
