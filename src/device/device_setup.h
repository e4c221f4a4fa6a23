// Device and monitoring set-up, printed as each step runs.
#pragma once

#include <cstdint>

#include "device/device_session.h"

// Sets the debug level, opens the device, shows the version, chooses the
// sensors, prints their identity and starts monitoring. True exactly when
// monitoring started.
bool demo_tarq();

// Prints the identity of every kind whose bit is set in mask.
void show_sensor_info(uint32_t mask);

// A report whose identity members print the identity blocks; the others
// print nothing.
setup_report identity_report();
