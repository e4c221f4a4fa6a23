// The device description in force: loaded once, on the first operation
// call, from the file that TARQ_SIM_DEVICE names, or the default device.
#ifndef TARQSIM_DESCRIPTION_LOADER_H
#define TARQSIM_DESCRIPTION_LOADER_H

#include <optional>

#include "device_description.h"
#include "trace_parser.h"

namespace tarqsim {

struct loaded_description {
    bool usable = true; // false: the file was unreadable or malformed
    device_description device;
    std::optional<tarqtrace::trace_recording> trace; // set when the description names one
};

const loaded_description &current_description();

} // namespace tarqsim

#endif
