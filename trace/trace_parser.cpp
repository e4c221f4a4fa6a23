/*
 * Reads a trace line by line into a recording, checking each field on the way. The first line must
 * name a readable version, and a start line must come before call, monitor and callback lines. The
 * functions for these share one parser state: the line number, the last call time, the recording
 * so far and the problems found. A monitor line opens a session, the TARQInit(1) call after it
 * gives the session its status, and callbacks go to the session taken to be running. After a bad
 * event line parsing goes on, but the caller gets a recording only when nothing failed.
 */
#include "trace_parser.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

#include "hex_text.h"
#include "trace_format.h"
#include "utc_text.h"

namespace tarqtrace {

namespace {

// parse_trace stops when it holds one problem more than this; the extra one only tells it that
// there is something left unshown.
constexpr std::size_t max_reported = 10;

struct parser {
    const char *file_name = nullptr;
    int line = 0;
    trace_recording trace;
    bool started = false;
    int64_t last_call_us = 0;
    std::vector<std::pair<int, std::string>> errors;

    // Notes a problem against the current line and stops nothing: whoever calls it has to return
    // by itself.
    void fail(const std::string &message) { errors.emplace_back(line, message); }
};

std::vector<std::string_view> split_fields(std::string_view line) {
    // There is at least one field, an empty one for an empty line, so f[0] can be read without a
    // check. The views point into the line and are good only while its text is.
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    for (;;) {
        std::size_t comma = line.find(',', from);
        fields.push_back(line.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (comma == std::string_view::npos) {
            return fields;
        }
        from = comma + 1;
    }
}

// Shown in messages: printable ASCII only, and not too long.
std::string shown(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 40)) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned, they fail the second.
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text.size() > 40 ? out + "..." : out;
}

template <typename T> bool parse_decimal(std::string_view text, T &out) {
    if (text.empty() || text[0] == '+') {
        return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars reads 12 from "12x" and stops there, so the end has to be compared as well. A
    // value too large for T is refused through ec.
    return ec == std::errc() && end == text.data() + text.size();
}

// A data area: its length field, then its bytes ("-" for a NULL pointer).
bool parse_area(parser &p, std::string_view length, std::string_view bytes, trace_area &area) {
    // Only the upper end is limited. A length of 0 or less is accepted, because the writer records
    // it as it came.
    if (!parse_decimal(length, area.length) || area.length > max_area_bytes) {
        p.fail("bad area length '" + shown(length) + "'");
        return false;
    }
    area.present = bytes != "-";
    if (!area.present) {
        // A NULL area keeps its length, with no bytes to compare it with.
        return true;
    }
    if (!parse_hex_bytes(bytes, area.bytes)) {
        p.fail("bad hexadecimal bytes '" + shown(bytes) + "'");
        return false;
    }
    // A length of 3 takes exactly three bytes; one of 0 or less takes none, since kept_area_bytes
    // gives 0 for it.
    std::size_t expected = kept_area_bytes(area.length);
    if (area.bytes.size() != expected) {
        p.fail(std::to_string(area.bytes.size()) + (area.bytes.size() == 1 ? " byte" : " bytes") +
               " given for length " + std::to_string(area.length));
        return false;
    }
    return true;
}

bool field_count(parser &p, const std::vector<std::string_view> &f, std::size_t expected,
                 const std::string &what) {
    if (f.size() == expected) {
        return true;
    }
    p.fail(what + " takes " + std::to_string(expected) + " fields, got " +
           std::to_string(f.size()));
    return false;
}

template <typename T>
bool number_field(parser &p, std::string_view text, const char *name, T &out) {
    if (parse_decimal(text, out)) {
        return true;
    }
    p.fail(std::string("bad ") + name + " '" + shown(text) + "'");
    return false;
}

bool hex_field(parser &p, std::string_view text, const char *name, uint32_t &out) {
    if (parse_hex32(text, out)) {
        return true;
    }
    p.fail(std::string("bad ") + name + " '" + shown(text) + "' (expected 0x and hex digits)");
    return false;
}

// The time of a call or monitor line: since the trace started, never back.
bool call_time(parser &p, std::string_view text, int64_t &at) {
    if (!number_field(p, text, "time", at)) {
        return false;
    }
    if (at < 0) {
        p.fail("negative time");
        return false;
    }
    // Equal times pass. Call and monitor lines are checked against each other, as both count from
    // the start line; callbacks have their own order.
    if (at < p.last_call_us) {
        p.fail("time goes backwards: " + std::to_string(at) + " after " +
               std::to_string(p.last_call_us));
        return false;
    }
    // Moves on as soon as the time is accepted, even if a later field of the same line turns out
    // to be bad.
    p.last_call_us = at;
    return true;
}

void version_call(parser &p, const std::vector<std::string_view> &f, int32_t status) {
    // Five fields ending in "-" are the form for a NULL buffer. Five fields ending in anything
    // else count as having a buffer, and then fail the count of six below.
    recorded_version answer{status, f.size() != 5 || f[4] != "-", {}};
    if (answer.has_buffer) {
        trace_area text;
        if (!field_count(p, f, 6, "TARQShowVer") || !parse_area(p, f[4], f[5], text)) {
            return;
        }
        if (!text.present || text.length > TARQ_VERSION_SIZE) {
            p.fail("version text longer than " + std::to_string(TARQ_VERSION_SIZE) + " bytes");
            return;
        }
        answer.text.assign(text.bytes.begin(), text.bytes.end());
    }
    // A later call is checked just as fully and then dropped.
    if (!p.trace.version_answer) {
        p.trace.version_answer = answer;
    }
}

void query_call(parser &p, const std::vector<std::string_view> &f, int32_t status) {
    recorded_query answer{status, f[4] != "-", 0};
    if (answer.has_mask && !hex_field(p, f[4], "mask", answer.mask)) {
        return;
    }
    if (!p.trace.query_answer) {
        p.trace.query_answer = answer;
    }
}

void sensor_info_call(parser &p, const std::vector<std::string_view> &f, int32_t status) {
    recorded_identity answer{status, f.size() != 5 || f[4] != "-", {}};
    uint32_t kind = 0;
    if (answer.has_record) {
        std::vector<uint8_t> bytes;
        if (!field_count(p, f, 6, "TARQSensorInfo") || !hex_field(p, f[4], "kind", kind)) {
            return;
        }
        if (!parse_hex_bytes(f[5], bytes)) {
            p.fail("bad hexadecimal bytes '" + shown(f[5]) + "'");
            return;
        }
        // The copy below fills an array of fixed size, so the count must match first. A trace from
        // a build with another size of SensorDesc is refused here.
        if (bytes.size() != answer.record.size()) {
            p.fail("identity record of " + std::to_string(bytes.size()) + " bytes, expected " +
                   std::to_string(answer.record.size()));
            return;
        }
        std::copy(bytes.begin(), bytes.end(), answer.record.begin());
    }
    if (!answer.has_record) {
        if (!p.trace.identity_without_record) {
            p.trace.identity_without_record = answer;
        }
        return;
    }
    // emplace leaves an existing entry alone, so the first answer for each kind stays.
    p.trace.identities.emplace(kind, answer);
}

// The session a callback line belongs to: the last one whose start was not
// refused (accepted, or its call line still to come); the last one of all
// when every start was refused.
recorded_session *session_taking_callbacks(trace_recording &trace) {
    // With statuses 0 and -1 the search from the back passes over the second session and gives the
    // first; with 0 and unset it gives the second. The pointer is into trace.sessions, so adding a
    // session can invalidate it.
    for (auto session = trace.sessions.rbegin(); session != trace.sessions.rend(); ++session) {
        if (!session->init_status || *session->init_status == 0) {
            return &*session;
        }
    }
    return trace.sessions.empty() ? nullptr : &trace.sessions.back();
}

void init_call(parser &p, const std::vector<std::string_view> &f, int32_t status) {
    int32_t flag = 0;
    if (!number_field(p, f[4], "flag", flag)) {
        return;
    }
    if (flag != 1) {
        // These flags need no monitor line and open no session. emplace keeps the first status
        // seen for each flag.
        p.trace.other_init_status.emplace(flag, status);
        return;
    }
    // A monitor line serves for one TARQInit(1): once its session has a status, the next start
    // needs a monitor line of its own.
    if (p.trace.sessions.empty() || p.trace.sessions.back().init_status) {
        p.fail("TARQInit(1) without a monitor line before it");
        return;
    }
    recorded_session &started = p.trace.sessions.back();
    // Set before session_taking_callbacks is asked below, so that a refused session is already
    // passed over in its search.
    started.init_status = status;
    if (status != 0) {
        // A refused start has no readings: those that came between its
        // monitor line and its call line belong to the session still
        // running, timed from that session's start.
        recorded_session *running = session_taking_callbacks(p.trace);
        // When every start was refused, the search returns this same session. Its callbacks then
        // stay where they are; moving them onto themselves and clearing would lose them.
        if (running != nullptr && running != &started) {
            running->callbacks.insert(running->callbacks.end(), started.callbacks.begin(),
                                      started.callbacks.end());
            started.callbacks.clear();
        }
    }
}

void call_line(parser &p, const std::vector<std::string_view> &f) {
    int64_t at = 0;
    int32_t status = 0;
    // The time, operation and status are read before the operation's own field count is checked,
    // so these four must be there first.
    if (f.size() < 4) {
        p.fail("a call takes at least 4 fields, got " + std::to_string(f.size()));
        return;
    }
    if (!call_time(p, f[1], at) || !number_field(p, f[3], "status", status)) {
        return;
    }
    const std::string_view op = f[2];
    if (op == "TARQOpenDevice" || op == "TARQCloseDevice") {
        std::optional<int32_t> &answer =
            op == "TARQOpenDevice" ? p.trace.open_status : p.trace.close_status;
        if (field_count(p, f, 4, std::string(op)) && !answer) {
            answer = status;
        }
    } else if (op == "TARQDebugLevel") {
        int32_t level = 0;
        if (field_count(p, f, 5, "TARQDebugLevel") && number_field(p, f[4], "level", level) &&
            !p.trace.debug_level_status) {
            p.trace.debug_level_status = status;
        }
    } else if (op == "TARQShowVer") {
        // Both forms pass here, and version_call tells them apart. With any other count
        // field_count reports the problem and f[4] is not touched.
        if (f.size() == 5 || field_count(p, f, 6, "TARQShowVer")) {
            version_call(p, f, status);
        }
    } else if (op == "TARQQuery") {
        if (field_count(p, f, 5, "TARQQuery")) {
            query_call(p, f, status);
        }
    } else if (op == "TARQSensorInfo") {
        if (f.size() == 5 || field_count(p, f, 6, "TARQSensorInfo")) {
            sensor_info_call(p, f, status);
        }
    } else if (op == "TARQInit") {
        if (field_count(p, f, 5, "TARQInit")) {
            init_call(p, f, status);
        }
    } else {
        p.fail("unknown operation '" + shown(op) + "'");
    }
}

void monitor_line(parser &p, const std::vector<std::string_view> &f) {
    recorded_session session;
    if (f.size() == 3 && f[2] == "-") {
        // The NULL form has no further fields, so interval, mask and check_status keep their
        // defaults.
        session.has_param = false;
        if (call_time(p, f[1], session.at_us)) {
            p.trace.sessions.push_back(session);
        }
        return;
    }
    int32_t check_status = 0;
    if (!field_count(p, f, 5, "monitor") || !call_time(p, f[1], session.at_us) ||
        !number_field(p, f[2], "interval", session.interval) ||
        !hex_field(p, f[3], "mask", session.mask) ||
        !number_field(p, f[4], "check_status", check_status)) {
        return;
    }
    // Read as 32 bits and checked before the cast, so that 256 is a problem and does not quietly
    // become 0.
    if (check_status < 0 || check_status > 255) {
        p.fail("bad check_status '" + shown(f[4]) + "'");
        return;
    }
    session.check_status = static_cast<uint8_t>(check_status);
    // Added only when the whole line is good. A bad monitor line opens no session, so the lines
    // after it may bring problems of their own.
    p.trace.sessions.push_back(session);
}

void callback_line(parser &p, const std::vector<std::string_view> &f) {
    recorded_callback cb;
    // A NULL reading has five fields, the last one "-"; everything else must have nine. Either way
    // f[1] to f[3] exist by the time they are read.
    cb.has_reading = !(f.size() == 5 && f[4] == "-");
    if ((cb.has_reading && !field_count(p, f, 9, "callback")) ||
        !number_field(p, f[1], "offset", cb.offset_us) || !hex_field(p, f[2], "kind", cb.kind) ||
        !number_field(p, f[3], "error code", cb.error_code)) {
        return;
    }
    if (cb.has_reading) {
        int32_t status = 0;
        if (!number_field(p, f[4], "status", status) || !parse_area(p, f[5], f[6], cb.first) ||
            !parse_area(p, f[7], f[8], cb.second)) {
            return;
        }
        if (status < 0 || status > 255) {
            p.fail("bad status '" + shown(f[4]) + "'");
            return;
        }
        cb.status = static_cast<uint8_t>(status);
    }
    if (p.trace.sessions.empty()) {
        p.fail("callback before any monitor line");
        return;
    }
    // Not nullptr here, because there is at least one session.
    std::vector<recorded_callback> &callbacks = session_taking_callbacks(p.trace)->callbacks;
    // Without an earlier callback the last time counts as 0, so a first offset of -5 is refused as
    // going backwards.
    int64_t last = callbacks.empty() ? 0 : callbacks.back().offset_us;
    if (cb.offset_us < last) {
        p.fail("time goes backwards: " + std::to_string(cb.offset_us) + " after " +
               std::to_string(last));
        return;
    }
    callbacks.push_back(std::move(cb));
}

void start_line(parser &p, const std::vector<std::string_view> &f) {
    if (p.started) {
        p.fail("a second start line");
        return;
    }
    // Set even if the line turns out to be bad, so that the events after it are still checked and
    // not each reported as coming before the start line.
    p.started = true;
    if (!field_count(p, f, 2, "start")) {
        return;
    }
    if (!parse_utc(f[1], p.trace.start_unix_us)) {
        p.fail("bad start time '" + shown(f[1]) + "' (expected e.g. 2026-01-31T12:00:00.000000Z)");
        return;
    }
    p.trace.start_text = std::string(f[1]);
}

// False when the rest cannot be read: not a trace, or a format we do not know.
bool version_line(parser &p, std::string_view line) {
    std::vector<std::string_view> f = split_fields(line);
    if (f.size() != 2 || f[0] != "tarq-trace") {
        p.fail("not a trace: the first line must be 'tarq-trace,<version>'");
        return false;
    }
    if (!parse_decimal(f[1], p.trace.version) || p.trace.version < 1) {
        p.fail("bad format version '" + shown(f[1]) + "'");
    } else if (p.trace.version > trace_format_version) {
        p.fail("trace format version " + std::to_string(p.trace.version) +
               " is newer than this library reads (" + std::to_string(trace_format_version) + ")");
    }
    // Only the first line has been read by now, so a problem in the list is its own.
    return p.errors.empty();
}

void event_line(parser &p, std::string_view line) {
    std::vector<std::string_view> f = split_fields(line);
    if (f[0] == "start") {
        start_line(p, f);
        return;
    }
    if (!p.started) {
        p.fail("an event before the start line");
        return;
    }
    if (f[0] == "call") {
        call_line(p, f);
    } else if (f[0] == "monitor") {
        monitor_line(p, f);
    } else if (f[0] == "callback") {
        callback_line(p, f);
    } else {
        p.fail("unknown event '" + shown(f[0]) + "'");
    }
}

} // namespace

bool parse_trace(std::string_view text, const char *file_name, trace_recording &out,
                 std::string &error) {
    parser p;
    p.file_name = file_name;
    std::size_t from = 0;
    while (from < text.size() && p.errors.size() <= max_reported) {
        std::size_t end = text.find('\n', from);
        // An npos count takes the rest of the text, so a last line without a line feed is read
        // like the others.
        std::string_view line = text.substr(from, end == std::string_view::npos ? end : end - from);
        from = end == std::string_view::npos ? text.size() : end + 1;
        // Counted before the line can be skipped as empty or as a comment, so that reported
        // numbers match the file.
        ++p.line;
        // Lets CR LF line ends through; the CR would otherwise stay in the last field and spoil
        // it.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.find('\0') != std::string_view::npos) {
            p.fail("NUL byte in the line");
            if (p.line == 1) {
                break; // not a trace at all
            }
        } else if (p.line == 1) {
            if (!version_line(p, line)) {
                break;
            }
        } else if (!line.empty() && line[0] != '#') {
            event_line(p, line);
        }
    }
    // Still 0 only when there was no text at all; 1 gives the message a line to name.
    if (p.line == 0) {
        p.line = 1;
        p.fail("empty file: not a trace");
    } else if (p.errors.empty() && !p.started) {
        // Reported only when nothing else failed, and against the last line read.
        p.fail("no start line");
    }
    if (!p.errors.empty()) {
        error.clear();
        std::size_t shown_count = std::min(p.errors.size(), max_reported);
        for (std::size_t i = 0; i < shown_count; ++i) {
            error += std::string(file_name) + ":" + std::to_string(p.errors[i].first) + ": " +
                     p.errors[i].second + "\n";
        }
        // Ten problems are all shown. An eleventh adds this closing line, with the number of the
        // line it was found in, but not its message.
        if (p.errors.size() > max_reported) {
            error += std::string(file_name) + ":" + std::to_string(p.errors[max_reported].first) +
                     ": further problems not shown\n";
        }
        return false;
    }
    // The only write to out: after a failure it is as the caller left it.
    out = std::move(p.trace);
    return true;
}

bool parse_event_line(std::string_view line, std::optional<recorded_callback> &callback,
                      std::string &error) {
    parser p;
    p.line = 1;
    // The head counts as read, so an event is accepted and a start line is refused as a second
    // one. The parser is new for each line, so times are not compared from one line to the next.
    p.started = true;
    p.trace.sessions.emplace_back(); // the head's, to take the line's callback
    if (line.find('\0') != std::string_view::npos) {
        p.fail("NUL byte in the line");
    } else {
        event_line(p, line);
    }
    if (!p.errors.empty()) {
        error = p.errors.front().second;
        return false;
    }
    // A call or monitor line must not leave the record of an earlier line standing.
    callback.reset();
    std::vector<recorded_callback> &taken = p.trace.sessions.front().callbacks;
    if (!taken.empty()) {
        callback = std::move(taken.front());
    }
    return true;
}

SensorReading recorded_reading(const recorded_callback &callback) {
    // data() of an empty vector may be a null pointer, which would read as a NULL area, so an
    // empty one that was present gets this address instead. It is static to outlast the call; the
    // callback itself must stay alive and unchanged while the reading is used.
    static const uint8_t no_bytes[1] = {0};
    const auto area = [](const trace_area &a) {
        return a.present ? (a.bytes.empty() ? no_bytes : a.bytes.data()) : nullptr;
    };
    SensorReading reading{};
    reading.first_data = area(callback.first);
    reading.first_len = callback.first.length;
    reading.second_data = area(callback.second);
    reading.second_len = callback.second.length;
    reading.status = callback.status;
    return reading;
}

const recorded_session *first_session(const trace_recording &trace) {
    for (const recorded_session &session : trace.sessions) {
        // Passes over a session whose call line never came, as when a trace ends right after its
        // monitor line. A refused session has a status and is returned.
        if (session.init_status) {
            return &session;
        }
    }
    return nullptr;
}

} // namespace tarqtrace
