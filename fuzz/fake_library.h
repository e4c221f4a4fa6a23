// The library's operations as the fuzz targets see them: all succeed,
// except TARQSensorInfo, which answers from the current fuzz input.
#pragma once

#include <sensorlib/tarq.h>

#include <cstddef>
#include <cstdint>

// Each query takes, while input is left: one control byte; an odd one makes
// it fail with the next four bytes as its status (never 0), an even one
// makes it succeed with the next 40 bytes copied over the record, the kind
// kept. A query with no input left succeeds and leaves the record alone.
void fake_set_answers(const uint8_t *data, size_t size);

// Kinds queried since the last fake_set_answers, in call order.
struct fake_queries {
    uint32_t kinds[32];
    size_t count;
    bool overflowed;
};
const fake_queries &fake_queried();
