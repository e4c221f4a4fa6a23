// setup.ini values that the program reads other than they are written
// ("1s" reads as 1, "fast" as 0, "70000000000" as 2147483647): each named
// by file, line and key. The file is still read as every program reads it;
// this is a second pass over it, for the words only.
#pragma once

#include <string>
#include <vector>

// One line per value, "<file>:<line>: '<key>' = '<value>' is read as <n>";
// nothing for a file that cannot be read (that is said elsewhere).
std::vector<std::string> setup_warnings(const std::string &path);
