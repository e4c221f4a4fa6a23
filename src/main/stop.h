// The run flag and the stop routine shared by main and the console handler.
#pragma once

#include <atomic>
#include <cstdint>

// Stop codes: console events, plus one of our own for main's orderly end.
inline constexpr uint32_t STOP_CTRL_C = 0;
inline constexpr uint32_t STOP_CTRL_BREAK = 1;
inline constexpr uint32_t STOP_CONSOLE_CLOSE = 2;
inline constexpr uint32_t STOP_FROM_MAIN = 3;
inline constexpr uint32_t STOP_LOGOFF = 5;
inline constexpr uint32_t STOP_SHUTDOWN = 6;

extern std::atomic<bool> isRunning;

// Console control handler and main's shutdown. Returns 1 (handled);
// for STOP_CTRL_C it ends the process with status 0 instead.
int end_tarq(uint32_t code);
