// A remote device: a tarq-web that streams its session as a trace at
// /api/trace. Opening reads the head of that trace; monitoring reads the
// live callbacks on the monitor's thread, reconnecting when the connection
// is lost. Every message names the remote address.
#ifndef TARQSIM_REMOTE_LINK_H
#define TARQSIM_REMOTE_LINK_H

#include <cstdint>

#include "device_description.h"
#include "trace_records.h"

namespace tarqsim {

class monitor;

struct remote_source {
    remote_address address;
};

// Connects, reads the head, disconnects. On failure says why on standard
// error and returns the open's status: status_no_device when the server
// cannot be reached or the head does not arrive, status_bad_description
// when it answers something that is not a trace this library reads.
int32_t read_remote_head(const remote_address &address, tarqtrace::trace_recording &head);

// The head the last successful open read: the device the caller opened,
// which every reconnection must find again.
void remember_opened_head(const tarqtrace::trace_recording &head);

// Said once a process when the caller's monitoring parameters differ from
// those the remote side monitors with, which are the ones that count.
void note_remote_parameters(const remote_address &address, int32_t interval_ms, uint32_t mask);

// On the monitor's thread: delivers the live callbacks until stopped.
void play_remote(monitor &m, const remote_source &source);

} // namespace tarqsim

#endif
