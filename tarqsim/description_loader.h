// The device description in force: loaded once, on the first operation
// call, from the file that TARQ_SIM_DEVICE names, or the default device.
#ifndef TARQSIM_DESCRIPTION_LOADER_H
#define TARQSIM_DESCRIPTION_LOADER_H

#include "callback_source.h"
#include "device_answers.h"

namespace tarqsim {

// The device's answers and callbacks, chosen once: from the description,
// or from the trace it names.
struct loaded_description {
    bool usable = true; // false: the file was unreadable or malformed
    // A remote device: its answers come from the head read at each open,
    // not from answers.
    bool remote = false;
    device_answers answers;
    callback_source callbacks;
};

const loaded_description &current_description();

} // namespace tarqsim

#endif
