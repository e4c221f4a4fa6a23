#include "device/device_setup.h"

// Placeholder until the identity report lands.
void show_sensor_info(uint32_t) {}
