/*
 * Cuts a byte stream of arbitrary pieces into lines, builds the head from them, then turns the
 * live lines into callbacks, which a gate releases from the first whole round on. feed passes each
 * completed line to line, which picks the head or the live reader by phase. The phase moves from
 * head to live and either can end in failed, which nothing leaves. The gate copies its expected
 * kinds and interval from the head when constructed, so it needs a head that is already complete.
 */
#include "remote_stream.h"

#include <algorithm>
#include <utility>

#include "trace_parser.h"

namespace tarqsim {

namespace {

// The longest a first line can be: "tarq-trace," and a version number.
constexpr std::size_t max_version_line = 64;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The message of the parser's first problem, without its "<file>:<line>: ".
std::string first_message(const std::string &errors) {
    // Skips the first colon, then looks for colon and space, so colons inside an address do not
    // end the search early: "x:3: no start line" gives "no start line".
    std::string first = errors.substr(0, errors.find('\n'));
    std::size_t colon = first.find(':');
    colon = colon == std::string::npos ? colon : first.find(": ", colon + 1);
    return colon == std::string::npos ? first : first.substr(colon + 2);
}

} // namespace

trace_stream::trace_stream(std::string name, std::size_t max_line)
    : name_(std::move(name)), max_line_(max_line) {}

void trace_stream::feed(std::string_view bytes,
                        std::vector<tarqtrace::recorded_callback> &arrived) {
    while (!bytes.empty() && phase_ != phase::failed) {
        std::size_t end = bytes.find('\n');
        std::string_view part = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        // Until a first line has completed, the small limit applies, so a peer that sends
        // something else fails after 64 bytes instead of filling pending_.
        std::size_t limit = line_number_ == 0 ? max_version_line : max_line_;
        if (pending_.size() + part.size() > limit) {
            // line() never sees this line, so it is counted here for the message to carry its
            // number.
            ++line_number_;
            fail(line_number_ == 1 ? "not a trace: the first line must be 'tarq-trace,<version>'"
                                   : "a line longer than " + std::to_string(limit) + " bytes");
            return;
        }
        if (end == std::string_view::npos) {
            pending_.append(part);
            return;
        }
        if (pending_.empty()) {
            line(part, arrived);
        } else {
            pending_.append(part);
            std::string whole = std::move(pending_);
            // A moved-from string has unspecified content; the next line must start from an empty
            // one.
            pending_.clear();
            line(whole, arrived);
        }
    }
}

void trace_stream::line(std::string_view text, std::vector<tarqtrace::recorded_callback> &arrived) {
    ++line_number_;
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    if (phase_ == phase::head) {
        head_line(text, arrived);
    } else {
        live_line(text, arrived);
    }
}

// The head ends with the TARQInit(1) that follows its monitor line; a
// callback before that call line ends it too.
void trace_stream::head_line(std::string_view text,
                             std::vector<tarqtrace::recorded_callback> &arrived) {
    // This callback belongs to the live part, so it goes there and stays out of the head text.
    if (starts_with(text, "callback,") && !head_.sessions.empty()) {
        phase_ = phase::live;
        live_line(text, arrived);
        return;
    }
    if (head_text_.size() + text.size() + 1 > max_head_bytes) {
        fail("a head longer than " + std::to_string(max_head_bytes) + " bytes");
        return;
    }
    head_text_.append(text);
    head_text_ += '\n';
    std::string errors;
    tarqtrace::trace_recording parsed;
    // The whole head so far is parsed again after each line, and head_ is replaced only when that
    // succeeds; max_head_bytes bounds the repeated work.
    if (!tarqtrace::parse_trace(head_text_, name_.c_str(), parsed, errors)) {
        // The start line may still be to come: all else read well.
        if (first_message(errors) != "no start line") {
            error_ = errors;
            phase_ = phase::failed;
        }
        return;
    }
    head_ = std::move(parsed);
    if (tarqtrace::first_session(head_) != nullptr) {
        phase_ = phase::live;
    }
}

void trace_stream::live_line(std::string_view text,
                             std::vector<tarqtrace::recorded_callback> &arrived) {
    if (text.empty()) {
        return;
    }
    if (text[0] == '#') {
        std::string_view note = text.substr(1);
        // With nothing but spaces the search gives npos, which min turns into the note's full
        // length, leaving it empty.
        note.remove_prefix(std::min(note.find_first_not_of(' '), note.size()));
        note_ = std::string(note);
        return;
    }
    // Each line read alone by the trace's own parser, as it reads one after
    // a head: no copy of the line, no trace built around it.
    std::optional<tarqtrace::recorded_callback> callback;
    std::string problem;
    if (!tarqtrace::parse_event_line(text, callback, problem)) {
        fail(problem);
        return;
    }
    if (starts_with(text, "monitor,")) {
        last_offset_us_ = 0; // the remote side started monitoring anew
        ++live_sessions_;
        return;
    }
    if (!callback) {
        return; // a call line: the remote side's own operations
    }
    // Equal offsets pass, so two kinds may report at the same microsecond; only a smaller one
    // fails.
    if (callback->offset_us < last_offset_us_) {
        fail("time goes backwards: " + std::to_string(callback->offset_us) + " after " +
             std::to_string(last_offset_us_));
        return;
    }
    last_offset_us_ = callback->offset_us;
    arrived.push_back(std::move(*callback));
}

void trace_stream::fail(const std::string &message) {
    error_ = name_ + ":" + std::to_string(line_number_) + ": " + message + "\n";
    phase_ = phase::failed;
}

round_gate::round_gate(const tarqtrace::trace_recording &head) {
    const tarqtrace::recorded_session *session = tarqtrace::first_session(head);
    if (session == nullptr) {
        open_ = true;
        return;
    }
    expected_ = session->mask;
    // Kinds monitored but not found would never report: a mask of 0x07 with 0x05 found waits for
    // 0x05.
    if (head.query_answer && head.query_answer->status == 0 && head.query_answer->has_mask) {
        expected_ &= head.query_answer->mask;
    }
    // Widened before multiplying so a large interval cannot overflow; 100 ms gives 50000 µs, and a
    // negative interval gives 0, which turns the gap test off.
    gap_us_ = std::max<int64_t>(0, int64_t{session->interval} * 1000 / 2);
    open_ = expected_ == 0;
}

void round_gate::open() {
    open_ = true;
    held_.clear();
}

void round_gate::pass(const tarqtrace::recorded_callback &callback,
                      std::vector<tarqtrace::recorded_callback> &out) {
    if (open_) {
        out.push_back(callback);
        return;
    }
    // Example with 0x05 expected and a 100 ms interval: 0x04 at 90 ms is held, 0x01 at 190 ms
    // comes 100 ms later and drops it, then 0x04 at 191 ms completes the round and both go out.
    if (!held_.empty() &&
        ((held_kinds_ & callback.kind) != 0 ||
         (gap_us_ > 0 && callback.offset_us - held_.front().offset_us >= gap_us_))) {
        held_.clear(); // the rest of a round begun before the connection
        held_kinds_ = 0;
    }
    held_.push_back(callback);
    held_kinds_ |= callback.kind;
    if ((held_kinds_ & expected_) == expected_) {
        open_ = true;
        out.insert(out.end(), held_.begin(), held_.end());
        held_.clear();
    }
}

} // namespace tarqsim
