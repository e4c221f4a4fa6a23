// A remote device's trace as its server streams it, read from the bytes as
// they arrive: first the head (the version and start lines, the set-up
// calls, the monitor line and its TARQInit(1)), then the live callbacks.
// Only whole lines count: a line still open when the bytes stop (the
// connection was cut) is never read. Pure: tests and a fuzzer drive it.
#ifndef TARQSIM_REMOTE_STREAM_H
#define TARQSIM_REMOTE_STREAM_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "trace_records.h"

namespace tarqsim {

// Far beyond a callback line with two areas of the most bytes a trace keeps.
constexpr std::size_t default_max_stream_line = 80u * 1024 * 1024;
// The head: a few dozen lines in practice.
constexpr std::size_t max_head_bytes = 1024 * 1024;

class trace_stream {
public:
    enum class phase { head, live, failed };

    // name: how messages name the stream, e.g. the remote address.
    explicit trace_stream(std::string name, std::size_t max_line = default_max_stream_line);

    // Reads the next bytes; each callback line that completes in the live
    // part is appended to arrived, in order. Nothing is read once failed.
    void feed(std::string_view bytes, std::vector<tarqtrace::recorded_callback> &arrived);

    phase current() const { return phase_; }
    // The head as parsed; complete once live.
    const tarqtrace::trace_recording &head() const { return head_; }
    // Once failed: "<name>:<line>: <message>" lines, each ending in a line feed.
    const std::string &error() const { return error_; }
    // The text of the last comment line of the live part (a server says
    // there why it ends a stream), empty if none.
    const std::string &last_note() const { return note_; }
    // Monitor lines in the live part: the remote side started anew.
    std::size_t live_sessions() const { return live_sessions_; }

private:
    void line(std::string_view text, std::vector<tarqtrace::recorded_callback> &arrived);
    void head_line(std::string_view text, std::vector<tarqtrace::recorded_callback> &arrived);
    void live_line(std::string_view text, std::vector<tarqtrace::recorded_callback> &arrived);
    void fail(const std::string &message);

    std::string name_;
    std::size_t max_line_;
    phase phase_ = phase::head;
    std::string pending_; // the line still open
    std::size_t line_number_ = 0;
    std::string head_text_;
    tarqtrace::trace_recording head_;
    int64_t last_offset_us_ = 0;
    std::string error_;
    std::string note_;
    std::size_t live_sessions_ = 0;
};

// Where a connection joins the remote session it joins at any moment,
// mid-round too, while whoever takes the callbacks (a bridge gathering
// rounds) reads the first as a round's start, as a local device's first
// are. So a connection's callbacks are held until they make up a whole
// round (each kind the remote side monitors and found has reported) and
// handed over then, with all that follow; a round under way when it
// joined (a kind that reports again, or a callback half a remote interval
// after the first held) is dropped. Without such kinds in the head, or once
// opened, everything passes.
class round_gate {
public:
    explicit round_gate(const tarqtrace::trace_recording &head);

    // What follows continues what was handed over already.
    void open();
    // Appends to out the callbacks to hand over now, in order.
    void pass(const tarqtrace::recorded_callback &callback,
              std::vector<tarqtrace::recorded_callback> &out);
    bool is_open() const { return open_; }

private:
    uint32_t expected_ = 0;
    int64_t gap_us_ = 0; // 0: no interval to tell rounds apart by
    bool open_ = false;
    uint32_t held_kinds_ = 0;
    std::vector<tarqtrace::recorded_callback> held_;
};

} // namespace tarqsim

#endif
