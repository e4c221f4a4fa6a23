// The broker password, read only from its own file: never from the command
// line, the environment or a log line.
#pragma once

#include <string>

// Reads the first line of the file (without its line end) into password.
// Refuses a file that its group or others may read or write, as ssh
// refuses such a key; problem then says why, naming the file.
bool read_password_file(const std::string &path, std::string &password, std::string &problem);
