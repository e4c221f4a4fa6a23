// tarq-demo's configuration: the process-wide record, loaded from setup.ini
// and printed as the configuration block.
#pragma once

#include "setup_record.h"

// Process-wide; written only by get_ini_setting, read-only afterwards.
extern ini_setting ini_item;

// inih handler: user is an ini_setting*. Returns 1 for a recognised pair.
int handler_ini(void *user, const char *section, const char *name, const char *value);

// Loads setup.ini from the working directory into ini_item. When the file
// cannot be opened it prints "Open setup.ini failed", waits for a key and
// ends the process with status 1.
void get_ini_setting();

// Prints the configuration block from ini_item on standard output.
void print_config();
