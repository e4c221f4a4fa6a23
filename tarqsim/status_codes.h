// Statuses the simulated device returns. Negative, distinct, and stable:
// tests and the README name them.
#ifndef TARQSIM_STATUS_CODES_H
#define TARQSIM_STATUS_CODES_H

#include <cstdint>

namespace tarqsim {

constexpr int32_t status_ok = 0;
constexpr int32_t status_no_device = -1;       // no device present, or it is not open
constexpr int32_t status_bad_argument = -2;    // NULL pointer, bad flag, interval, mask, kind
constexpr int32_t status_wrong_state = -3;     // already open, already monitoring, ...
constexpr int32_t status_not_attached = -4;    // the kind asked for is not attached
constexpr int32_t status_bad_description = -5; // the device description is unusable
constexpr int32_t status_no_thread = -6;       // the monitor thread could not be started
constexpr int32_t status_not_recorded = -7;    // the replayed trace has no answer for the call
constexpr int32_t status_no_resources = -8;    // memory or another system resource ran out

// Error code of the report delivered for a monitored kind that is not
// attached; injected reports use the description's code.
constexpr int32_t report_not_attached = status_not_attached;
constexpr int32_t report_injected_default = -10;

} // namespace tarqsim

#endif
