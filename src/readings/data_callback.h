// Decoding and printing of the readings the library delivers.
#pragma once

#include <sensorlib/tarq.h>

// The library's data callback: prints one reading, error report or raw dump.
extern "C" void data_cb_func(int32_t error_code, uint32_t name, SensorReading *reading);
