#include "device/device_setup.h"

// Placeholder until the set-up lands: the run flag stays false.
bool demo_tarq() { return false; }
