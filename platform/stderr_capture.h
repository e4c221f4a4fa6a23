// The process's standard error, taken while the dashboard owns the
// terminal: the library's lines would be drawn over the screen, or lost in
// the alternate screen. Each line goes to a listener while taken, and all
// are kept to be written to the real standard error once it is given back.
// POSIX only, as tarq-top is.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Redirects standard error into a pipe read by a thread of its own, which
// calls on_line with each line (without its newline). False when it
// cannot: standard error is then left as it was.
bool take_standard_error(std::function<void(const std::string &)> on_line);

// Puts standard error back and returns every line taken, in order.
std::vector<std::string> give_back_standard_error();
