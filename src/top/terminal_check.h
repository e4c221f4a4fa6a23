// Whether the terminal named by TERM can show the dashboard at all.
#pragma once

#include <string>

// Empty when it can; otherwise why not, as a sentence for standard error.
std::string terminal_unfit();
