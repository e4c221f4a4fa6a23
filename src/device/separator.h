// The line that closes the output of each successful library step.
#pragma once

#include <cstdio>

inline void print_separator() {
    std::puts("==============================================");
}
