#include "readings/data_callback.h"

// Placeholder until the decoding lands.
extern "C" void data_cb_func(int32_t, uint32_t, SensorReading *) {}
