// Device and monitoring set-up.
#pragma once

#include <cstdint>

// Sets the debug level, opens the device, shows the version, chooses the
// sensors, prints their identity and starts monitoring. True exactly when
// monitoring started.
bool demo_tarq();

// Prints the identity of every kind whose bit is set in mask.
void show_sensor_info(uint32_t mask);
