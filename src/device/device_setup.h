// Device and monitoring set-up, printed as each step runs.
#pragma once

// Sets the debug level, opens the device, shows the version, chooses the
// sensors, prints their identity and starts monitoring. True exactly when
// monitoring started.
bool demo_tarq();
