// The configuration record and its loading from setup.ini.
#pragma once

#include <cstdint>

struct ini_setting {
    int32_t debug_level = 0;
    int32_t interval = 1000;
    bool auto_scan = false;
    bool check_status = false;
    bool hcho = false;
    bool pm = false;
    bool co2 = false;
    bool co = false;
    bool o3 = false;
    bool tvoc = false;
    bool th = false;
};

// Process-wide; written only by get_ini_setting, read-only afterwards.
extern ini_setting ini_item;

// inih handler: user is an ini_setting*. Returns 1 for a recognised pair.
int handler_ini(void *user, const char *section, const char *name, const char *value);

// Reads the setup file at path into `into`, keeping what it does not set.
// Negative when the file cannot be opened (a folder included); otherwise
// inih's result, and every recognised pair has taken effect.
int parse_setup_file(const char *path, ini_setting &into);

// Loads setup.ini from the working directory into ini_item. When the file
// cannot be opened it prints "Open setup.ini failed", waits for a key and
// ends the process with status 1.
void get_ini_setting();

// Prints the configuration block from ini_item on standard output.
void print_config();
