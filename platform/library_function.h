// A function the sensor module library may export beyond its seven
// operations, found by name while the program runs: a program never links
// it, so that a build of the library without it still replaces ours.
#pragma once

using library_function = void (*)();

// The function of that name in the library in use (libtarq.so.1,
// libtarq.dll), or null when that build has none; cast to its real type.
library_function find_library_function(const char *name);
