// Pieces shared by the expected transcripts of the device tests.
#pragma once

// Typed out rather than taken from the program, so a wrong line shows.
#define SEPARATOR "==============================================\n"
static_assert(sizeof(SEPARATOR) == 46 + 2, "46 equals signs and a line feed");
