// Captures what a piece of code writes to standard output (through stdio
// and straight to file descriptor 1 alike), for exact comparisons.
#pragma once

#include <functional>
#include <string>

namespace test_support {

std::string capture_stdout(const std::function<void()> &body);

} // namespace test_support
