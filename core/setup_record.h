// The setup.ini record: what every program reads from the file.
#pragma once

#include <cstdint>

struct ini_setting {
    int32_t debug_level = 0;
    int32_t interval = 1000;
    bool auto_scan = false;
    bool check_status = false;
    // One enable per sensor kind, in kind-bit order (see sensor_kinds).
    bool hcho = false;
    bool pm = false;
    bool co2 = false;
    bool co = false;
    bool o3 = false;
    bool tvoc = false;
    bool th = false;
};
