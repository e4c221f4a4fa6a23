/*
 * Prints the message through %s, so its percent signs stay literal.
 */
#include "complaint.h"

#include <cstdio>

namespace recorder {

void complain(const std::string &message) {
    std::fprintf(stderr, "tarq-record: %s\n", message.c_str());
}

} // namespace recorder
