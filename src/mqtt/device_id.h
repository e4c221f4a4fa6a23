// The device's id for topics and discovery, when the configuration gives
// none: derived from the sensors' serial numbers, so that the same module
// keeps the same id across runs and machines.
#pragma once

#include <string>

#include "device_session.h"

// Twelve lower-case hexadecimal digits from the serial numbers of every
// sensor whose identity was read; empty when there was none.
std::string derive_device_id(const device_facts &facts);
