// The sensor identity report: each chosen sensor's identity block.
#pragma once

#include <cstdint>

// Prints the identity of every kind whose bit is set in mask: each kind's
// heading before its query and its identity block after.
void show_sensor_info(uint32_t mask);
