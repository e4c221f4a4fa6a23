// Where a monitor's callbacks come from, chosen once, when the description
// loads: the room of a described device, a recorded session of a trace, or
// a remote device's stream.
#ifndef TARQSIM_CALLBACK_SOURCE_H
#define TARQSIM_CALLBACK_SOURCE_H

#include <variant>

#include "device_description.h"
#include "remote_link.h"
#include "replay_schedule.h"
#include "trace_records.h"

namespace tarqsim {

// Every interval, one reading or error report per monitored kind.
struct room_source {
    device_description device;
};

// The callbacks that followed the trace's first recorded TARQInit(1), at
// their recorded offsets; none when the trace has no such session.
struct replay_plan {
    tarqtrace::recorded_session session;
    replay_options options;
};

// A remote device's live callbacks, as its server streams them.
using callback_source = std::variant<room_source, replay_plan, remote_source>;

} // namespace tarqsim

#endif
