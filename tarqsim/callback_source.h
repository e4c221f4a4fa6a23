// Where a monitor's callbacks come from, chosen once, when the description
// loads: the room of a described device, or a recorded session of a trace.
#ifndef TARQSIM_CALLBACK_SOURCE_H
#define TARQSIM_CALLBACK_SOURCE_H

#include <variant>

#include "device_description.h"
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

using callback_source = std::variant<room_source, replay_plan>;

} // namespace tarqsim

#endif
