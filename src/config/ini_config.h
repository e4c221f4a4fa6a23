// tarq-demo's configuration: the process-wide record, loaded from setup.ini
// and printed as the configuration block.
#pragma once

#include "setup_file.h" // handler_ini, which every program's setup.ini goes through

// Process-wide; written only by get_ini_setting, read-only afterwards.
extern ini_setting ini_item;

// Loads setup.ini from the working directory into ini_item, each pair
// through handler_ini. When the file
// cannot be opened it prints "Open setup.ini failed", waits for a key and
// ends the process with status 1.
void get_ini_setting();

// Prints the configuration block from ini_item on standard output.
void print_config();
