// The trace parser on arbitrary texts, with the promises its header makes
// checked on every result, and the replay's schedule walked over each
// parsed session.
#include <string>
#include <string_view>

#include "broken_promise.h"
#include "replay_schedule.h"
#include "trace_format.h"
#include "trace_parser.h"

namespace {

constexpr const char *file_name = "fuzz.trace";

void check_area(const tarqtrace::trace_area &area) {
    std::size_t expected =
        area.present && area.length > 0 ? static_cast<std::size_t>(area.length) : 0;
    if (area.bytes.size() != expected || area.length > tarqtrace::max_area_bytes) {
        bool shortened = !area.present && !area.bytes.empty();
        broken(shortened ? "bytes for a NULL area" : "area bytes do not match its length");
    }
}

// Every played callback comes once per pass, in order, never before the last.
void walk_schedule(const tarqtrace::recorded_session &session) {
    for (bool loop : {false, true}) {
        tarqsim::replay_options options{
            loop, 3.0, session.callbacks.empty() ? 0 : session.callbacks.front().offset_us};
        tarqsim::replay_cursor cursor;
        std::size_t index = 0;
        int64_t due = 0;
        int64_t last = 0;
        for (std::size_t n = 0; n < 2 * session.callbacks.size() + 2; ++n) {
            if (!tarqsim::next_replayed(session, options, cursor, index, due)) {
                if (loop && !session.callbacks.empty()) {
                    broken("a loop ended");
                }
                break;
            }
            if (index >= session.callbacks.size() || due < last) {
                broken("replay out of range or out of order");
            }
            last = due;
        }
    }
}

void check_trace(const tarqtrace::trace_recording &trace) {
    if (trace.version < 1 || trace.version > tarqtrace::trace_format_version) {
        broken("a version that is not read");
    }
    if (trace.version_answer && trace.version_answer->text.size() > TARQ_VERSION_SIZE) {
        broken("version text too long");
    }
    for (const tarqtrace::recorded_session &session : trace.sessions) {
        int64_t previous = 0;
        for (const tarqtrace::recorded_callback &cb : session.callbacks) {
            if (cb.offset_us < previous) {
                broken("callbacks out of time order");
            }
            previous = cb.offset_us;
            check_area(cb.first);
            check_area(cb.second);
        }
        walk_schedule(session);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    tarqtrace::trace_recording trace;
    std::string error;
    if (tarqtrace::parse_trace(text, file_name, trace, error)) {
        check_trace(trace);
    } else {
        check_error_lines(error, file_name);
    }
    return 0;
}
