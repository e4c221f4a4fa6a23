#include "pause_prompt.h"

#include <cstdlib>

#include "capture_stdout.h"

namespace test_support {

// Measured once, as the command interpreter in use prints it (the texts of
// Windows and of Wine differ); it reads one key of standard input.
std::string pause_prompt_on_stdout() {
    static const std::string prompt = capture_stdout([] { std::system("pause"); });
    return prompt;
}

} // namespace test_support
