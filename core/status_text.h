// A status or error code as the programs show it: the number always, and
// beside it the words the library hands over for it, if it does (the
// stand-in library does; tarq_code_words.h).
#pragma once

#include <sensorlib/tarq_code_words.h>

#include <cstdint>
#include <string>

// The library's words for its codes, asked once the device is open and its
// version read: null when it hands over none.
const TarqCodeWords *library_code_words();

// An operation's status: "-7 (not in the trace)" with the stand-in's
// words, "-7" without words or for a status they do not name.
std::string status_text(int32_t status, const TarqCodeWords *words);

// A report's error code: "-4 (not attached)" with the stand-in's words,
// "-4" without words or for a code they do not name.
std::string report_code_text(int32_t code, const TarqCodeWords *words);
