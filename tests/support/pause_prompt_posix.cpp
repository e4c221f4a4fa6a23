/*
 * The POSIX answer: an empty text adds nothing to expected output.
 */
#include "pause_prompt.h"

namespace test_support {

std::string pause_prompt_on_stdout() {
    return "";
}

} // namespace test_support
