// What a replayed device answers: for each operation, the recorded status
// of its first call and what came back with it; status_not_recorded when
// the trace holds no such call. The argument and state checks run first,
// as for a described device.
#ifndef TARQSIM_TRACE_ANSWERS_H
#define TARQSIM_TRACE_ANSWERS_H

#include <cstdint>

#include <sensorlib/tarq.h>

#include "trace_parser.h"

namespace tarqsim {

int32_t replayed_debug_level(const tarqtrace::trace_recording &trace);
int32_t replayed_open(const tarqtrace::trace_recording &trace);
int32_t replayed_version(const tarqtrace::trace_recording &trace, char *version);
int32_t replayed_query(const tarqtrace::trace_recording &trace, uint32_t *mask);
int32_t replayed_sensor_info(const tarqtrace::trace_recording &trace, SensorDesc *desc);
int32_t replayed_init(const tarqtrace::trace_recording &trace);

} // namespace tarqsim

#endif
