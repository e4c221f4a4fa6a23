// Collects what the simulated device delivers to its callback, so that a
// test can wait (boundedly) for a number of deliveries and then look at them.
#ifndef TESTS_TARQSIM_READING_RECORDER_H
#define TESTS_TARQSIM_READING_RECORDER_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <sensorlib/tarq.h>

struct delivery {
    int32_t error_code = 0;
    uint32_t name = 0;
    bool reading_null = false; // the callback got no reading at all
    bool first_null = true;
    bool second_null = true;
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    uint8_t status = 0;
};

// The callback handed to TARQInit; records into one process-wide log.
void record_delivery(int32_t error_code, uint32_t name, SensorReading *reading);

void clear_deliveries();
// Waits until at least count deliveries arrived, at most limit.
bool wait_for_deliveries(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(5));
std::vector<delivery> deliveries();
std::size_t delivery_count();

uint16_t raw16(const std::vector<uint8_t> &bytes, std::size_t at);
// "0x04 code 0 first 02EE second - status 3" ("0x04 code 0 no reading" for
// a NULL reading), one line per delivery.
std::string describe(const delivery &d);

MonitorParam monitor_param(int32_t interval, uint32_t mask,
                           TARQDataCallback callback = record_delivery);

#endif
