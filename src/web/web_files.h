// The page's files, built into the program: every byte the browser gets
// comes from tarq-web itself.
#pragma once

#include <string>

#include "request_rules.h"

// The file behind a route of the page (page, script, style, chart).
std::string web_file(route where);
