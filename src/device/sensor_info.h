// The sensor identity report: each chosen sensor's identity block.
#pragma once

#include <cstdint>

#include "device_session.h"

// Prints each kind's heading before its query and its identity block after.
class identity_printer : public setup_observer {
public:
    void identity_asked(const sensor_kind &kind) override;
    void identity(const sensor_kind &kind, int32_t status, const SensorDesc &desc) override;
};

// Prints the identity of every kind whose bit is set in mask.
void show_sensor_info(uint32_t mask);
