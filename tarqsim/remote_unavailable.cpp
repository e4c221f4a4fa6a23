// A build without Boost has no HTTP client: a remote device never opens.
#include "debug_log.h"
#include "remote_link.h"
#include "status_codes.h"

namespace tarqsim {

int32_t read_remote_head(const remote_address &address, tarqtrace::trace_recording &) {
    error_line("remote device %s: cannot connect: this build of the library has no network "
               "client (it was built without Boost)",
               address.text.c_str());
    return status_bad_description;
}

void remember_opened_head(const tarqtrace::trace_recording &) {}

void note_remote_parameters(const remote_address &, int32_t, uint32_t) {}

void play_remote(monitor &, const remote_source &) {}

} // namespace tarqsim
