// A trace: what one build of the library gave the program in one run, as
// the recorder (recorder/) writes it. The parser is a pure function of the
// text, so that tests and a fuzzer can drive it; the simulated device plays
// what it returns.
#ifndef TARQSIM_TRACE_FORMAT_H
#define TARQSIM_TRACE_FORMAT_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sensorlib/tarq.h>

namespace tarqsim {

// The newest format this parser reads; older traces stay readable.
constexpr int trace_format_version = 1;
// Largest data area a trace may carry, in bytes.
constexpr int32_t max_trace_area = 65536;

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
    std::string text;
};

struct recorded_query {
    int32_t status = 0;
    bool has_mask = true;
    uint32_t mask = 0;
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
    std::optional<recorded_version> version_answer;
    std::optional<recorded_query> query_answer;
    std::map<uint32_t, recorded_identity> identities; // by kind
    std::vector<recorded_session> sessions;
};

// The reading a recorded callback carried, pointing into its bytes; a
// present area of no bytes still gets a pointer, as it was recorded. Only
// for callbacks with a reading.
SensorReading recorded_reading(const recorded_callback &callback);

// Parses a trace. On failure returns false and sets error to one line per
// problem (at most a few), "<file_name>:<line>: <message>", each ending in
// a line feed.
bool parse_trace(std::string_view text, const char *file_name, trace_recording &out,
                 std::string &error);

// The first session whose TARQInit(1) was recorded: a replay answers with
// its status and, when that is 0, plays its callbacks. nullptr if none.
const recorded_session *first_session(const trace_recording &trace);

} // namespace tarqsim

#endif
