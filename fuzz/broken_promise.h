// Checks the parser fuzzers share: a broken promise aborts, so that
// libFuzzer keeps the input that broke it.
#pragma once

#include <string>

[[noreturn]] void broken(const char *what);

// An error text is one "<file_name>:<line>: <message>\n" per problem.
void check_error_lines(const std::string &error, const char *file_name);
