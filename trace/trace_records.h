// What a trace holds, as plain records: what one build of the library gave
// the program in one run. The parser fills them; the simulated device
// replays them and the converter tabulates them.
#ifndef TRACE_TRACE_RECORDS_H
#define TRACE_TRACE_RECORDS_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sensorlib/tarq.h>

namespace tarqtrace {

// One data area as the callback saw it: a NULL pointer (with whatever
// length came with it), or length bytes.
struct trace_area {
    bool present = false;
    int32_t length = 0;
    std::vector<uint8_t> bytes; // length bytes when present (none for a negative length)
};

struct recorded_callback {
    int64_t offset_us = 0; // since monitoring started
    uint32_t kind = 0;
    int32_t error_code = 0;
    bool has_reading = true; // false: the callback got a NULL reading
    uint8_t status = 0;
    trace_area first;
    trace_area second;
};

// One TARQInit(1) and the callbacks that followed it.
struct recorded_session {
    int64_t at_us = 0; // since the trace started
    bool has_param = true;
    int32_t interval = 0;
    uint32_t mask = 0;
    uint8_t check_status = 0;
    std::optional<int32_t> init_status; // unset until its call line
    std::vector<recorded_callback> callbacks;
};

struct recorded_version {
    int32_t status = 0;
    bool has_buffer = true;
    std::string text; // up to its NUL within the buffer
};

struct recorded_query {
    int32_t status = 0;
    bool has_mask = true;
    uint32_t mask = 0; // as it came back, whatever the status
};

struct recorded_identity {
    int32_t status = 0;
    bool has_record = true;
    std::array<uint8_t, sizeof(SensorDesc)> record{}; // the whole record after the call
};

// Answers of an operation are those of its first call in the trace.
struct trace_recording {
    int version = 0;
    std::string start_text; // as written, e.g. 2026-12-16T04:48:23.123456Z
    int64_t start_unix_us = 0;
    std::optional<int32_t> debug_level_status;
    std::optional<int32_t> open_status;
    std::optional<int32_t> close_status;
    std::optional<recorded_version> version_answer;
    std::optional<recorded_query> query_answer;
    std::map<uint32_t, recorded_identity> identities;         // by the kind asked for
    std::optional<recorded_identity> identity_without_record; // a call with a NULL record
    std::vector<recorded_session> sessions;                   // each TARQInit(1)
    std::map<int32_t, int32_t> other_init_status;             // by flag: TARQInit(0) and any other
};

} // namespace tarqtrace

#endif
