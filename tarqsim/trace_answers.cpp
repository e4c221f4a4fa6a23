#include "trace_answers.h"

#include <algorithm>
#include <cstring>

#include "status_codes.h"

namespace tarqsim {

int32_t replayed_debug_level(const tarqtrace::trace_recording &trace) {
    return trace.debug_level_status.value_or(status_not_recorded);
}

int32_t replayed_open(const tarqtrace::trace_recording &trace) {
    return trace.open_status.value_or(status_not_recorded);
}

int32_t replayed_version(const tarqtrace::trace_recording &trace, char *version) {
    if (!trace.version_answer) {
        return status_not_recorded;
    }
    const tarqtrace::recorded_version &answer = *trace.version_answer;
    if (answer.status == status_ok) {
        // As recorded, also a text that filled the buffer without a NUL.
        std::memset(version, 0, TARQ_VERSION_SIZE);
        std::memcpy(version, answer.text.data(),
                    std::min<std::size_t>(answer.text.size(), TARQ_VERSION_SIZE));
    }
    return answer.status;
}

int32_t replayed_query(const tarqtrace::trace_recording &trace, uint32_t *mask) {
    if (!trace.query_answer) {
        return status_not_recorded;
    }
    if (trace.query_answer->status == status_ok) {
        *mask = trace.query_answer->mask;
    }
    return trace.query_answer->status;
}

int32_t replayed_sensor_info(const tarqtrace::trace_recording &trace, SensorDesc *desc) {
    auto found = trace.identities.find(desc->kind);
    if (found == trace.identities.end()) {
        return status_not_recorded;
    }
    // The whole record as it came back, whatever the status: a library may
    // fill it on failure, or leave it as the previous call did.
    std::memcpy(desc, found->second.record.data(), sizeof *desc);
    return found->second.status;
}

int32_t replayed_init(const tarqtrace::trace_recording &trace) {
    const tarqtrace::recorded_session *session = tarqtrace::first_session(trace);
    return session != nullptr ? *session->init_status : status_not_recorded;
}

} // namespace tarqsim
