// A status or error code as the programs show it: the number always, and
// beside it the stand-in library's words for it when that library answers
// (its own table, so that the words are said in one place).
#pragma once

#include <cstdint>
#include <string>

// Whether the library's version text is the stand-in's.
bool library_is_stand_in(const std::string &version);

// An operation's status: "-7 (not in the trace)" from the stand-in, "-7"
// otherwise or for a status it never gives.
std::string status_text(int32_t status, bool stand_in);

// A report's error code: "-4 (not attached)" from the stand-in, "-4"
// otherwise or for a code it never gives of itself.
std::string report_code_text(int32_t code, bool stand_in);
