// Statuses the stand-in library returns. Negative, distinct, and stable:
// tests and the README name them, and the programs show their words.
#ifndef TARQSIM_STATUS_CODES_H
#define TARQSIM_STATUS_CODES_H

#include <sensorlib/tarq_code_words.h>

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

// What each status means, in a few words, as tarq-device(5) says it. The
// library hands these over (tarq_code_words.h) for the programs to show
// beside the number.
inline constexpr TarqCodeWord status_meanings[] = {
    {status_no_device, "no device"},
    {status_bad_argument, "bad argument"},
    {status_wrong_state, "wrong state"},
    {status_not_attached, "not attached"},
    {status_bad_description, "description unusable"},
    {status_no_thread, "no monitoring thread"},
    {status_not_recorded, "not in the trace"},
    {status_no_resources, "out of resources"},
};

// The error codes of its reports: a kind not attached, or the injected
// reports' default. A description may give them any other code, which
// then means only what the description says.
inline constexpr TarqCodeWord report_meanings[] = {
    {report_not_attached, "not attached"},
    {report_injected_default, "injected error"},
};

// This library's version text starts so ("SIM 1.0.0"). Told to answer
// with another (a description's, a recording's), it answers as that
// library, whose codes these words are not.
inline constexpr char version_prefix[] = "SIM ";

} // namespace tarqsim

#endif
