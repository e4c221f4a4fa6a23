// What the program's key prompt leaves on standard output: nothing where it
// prompts on standard error (POSIX); on Windows, whatever the command
// interpreter's pause command prints there.
#pragma once

#include <string>

namespace test_support {

std::string pause_prompt_on_stdout();

} // namespace test_support
