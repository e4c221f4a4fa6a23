// Reading setup.ini into its record, as every program does: no global, no
// printing, no exit; what a program does when the file is missing is its own.
#pragma once

#include <cstdint>

#include "setup_record.h"

// One name and value of the file, as inih hands them over. True for a
// recognised pair, which has then taken effect.
bool apply_setup_pair(ini_setting &into, const char *section, const char *name, const char *value);

// The inih handler the file is read with: user is an ini_setting*.
// Returns 1 for a recognised pair, 0 otherwise.
int handler_ini(void *user, const char *section, const char *name, const char *value);

// Reads the setup file at path into `into` through handler_ini, keeping
// what it does not set. Negative when the file cannot be opened (a folder
// included); otherwise inih's result, and every recognised pair has taken
// effect.
int parse_setup_file(const char *path, ini_setting &into);

// The kinds the record enables, as a sensor mask.
uint32_t enabled_sensors(const ini_setting &config);
