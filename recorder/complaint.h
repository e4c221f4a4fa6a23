// The recorder's one way of saying what went wrong: a line on standard
// error that begins with "tarq-record: ".
#ifndef RECORDER_COMPLAINT_H
#define RECORDER_COMPLAINT_H

#include <string>

namespace recorder {

void complain(const std::string &message);

} // namespace recorder

#endif
