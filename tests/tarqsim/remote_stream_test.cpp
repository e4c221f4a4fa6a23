// The remote device's stream reader, fed bytes as a connection hands them
// over: whole lines only, the head first, then the live callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote_stream.h"
#include "unknown_kind.h"

namespace {

using tarqsim::trace_stream;

const std::string head_text = "tarq-trace,1\n"
                              "start,2026-12-16T04:59:36.000397Z\n"
                              "call,5035,TARQOpenDevice,0\n"
                              "call,5046,TARQShowVer,0,9,53494D20312E302E30\n"
                              "call,5060,TARQQuery,0,0x01\n"
                              "monitor,5096,1000,0x01,1\n"
                              "call,5319,TARQInit,0,1\n";
// Offsets rise from first to second, so swapping the two makes time go backwards; the bytes 0004
// and 0005 tell them apart.
const std::string first = "callback,1001068,0x01,0,0,2,0004,0,-\n";
const std::string second = "callback,2001100,0x01,0,0,2,0005,0,-\n";

// A fresh stream with the list its callbacks are appended to. Each message RefusedStreams expects
// begins with the name given here, so the two must change together.
struct fed {
    trace_stream stream{"remote device http://h:1/api/trace"};
    std::vector<tarqtrace::recorded_callback> arrived;
};

// The same bytes, in pieces of every size: what arrives does not depend on
// where the reads cut.
TEST(RemoteStream, LinesSplitAcrossReadsReadAsWhole) {
    const std::string all = head_text + first + second;
    // From one byte at a time up to the whole text in one feed; each size gets a new stream, since
    // a stream keeps its half line and its phase between feeds.
    for (std::size_t piece = 1; piece <= all.size(); ++piece) {
        SCOPED_TRACE(piece);
        fed f;
        for (std::size_t at = 0; at < all.size(); at += piece) {
            f.stream.feed(std::string_view(all).substr(at, piece), f.arrived);
        }
        ASSERT_EQ(f.stream.current(), trace_stream::phase::live);
        ASSERT_EQ(f.arrived.size(), 2u);
        EXPECT_EQ(f.arrived[0].offset_us, 1001068);
        EXPECT_EQ(f.arrived[1].first.bytes, (std::vector<uint8_t>{0x00, 0x05}));
        EXPECT_EQ(f.stream.head().version_answer->text, "SIM 1.0.0");
    }
}

TEST(RemoteStream, CrLfLineEndsRead) {
    std::string crlf;
    for (char c : head_text + first) {
        // Every line here ends in CR LF, so a CR left on the line would become part of its last
        // field, the - of the callback.
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    fed f;
    f.stream.feed(crlf, f.arrived);
    ASSERT_EQ(f.arrived.size(), 1u);
    EXPECT_EQ(f.arrived[0].first.bytes, (std::vector<uint8_t>{0x00, 0x04}));
}

// The head is complete with its TARQInit(1): not before.
TEST(RemoteStream, HeadEndsWithTheStart) {
    fed f;
    // rfind finds the last call line, the TARQInit one, so the first feed stops right after the
    // monitor line and the phase must still be head.
    f.stream.feed(head_text.substr(0, head_text.rfind("call,")), f.arrived);
    EXPECT_EQ(f.stream.current(), trace_stream::phase::head);
    f.stream.feed(head_text.substr(head_text.rfind("call,")), f.arrived);
    EXPECT_EQ(f.stream.current(), trace_stream::phase::live);
    EXPECT_TRUE(f.arrived.empty());
}

// A connection cut mid-line leaves the half line unread: no invented reading.
TEST(RemoteStream, HalfLineAtACutIsNotRead) {
    // The cuts fall inside the value, right after it, and just before the newline. The second has
    // a value that looks complete and the third has all its fields, so only the missing line end
    // tells that they are unfinished.
    const std::string cuts[] = {"callback,2001100,0x01,0,0,2,00",
                                "callback,2001100,0x01,0,0,2,0005",
                                "callback,2001100,0x01,0,0,2,0005,0,-"};
    for (const std::string &cut : cuts) {
        SCOPED_TRACE(cut);
        fed f;
        f.stream.feed(head_text + first + cut, f.arrived);
        EXPECT_EQ(f.arrived.size(), 1u);
        EXPECT_EQ(f.stream.current(), trace_stream::phase::live);
    }
}

// What is refused, and the word for it.
TEST(RemoteStream, RefusedStreams) {
    struct refused {
        std::string bytes;
        std::string message;
        std::size_t read_before = 0; // whole callbacks before the fault
    };
    // The first line after the head is 8, and the swapped pair fails at 9 with one callback
    // already read. The 100 x's have no newline, so a wrong first line must be refused without
    // waiting for its end. The NUL case passes its length, 13 + 34 + 6 = 53, because a string made
    // from the bare literal would end at the NUL.
    const refused cases[] = {
        {"tarq-trace,2\nstart,2026-12-16T04:59:36.000397Z\n",
         "remote device http://h:1/api/trace:1: trace format version 2 is newer than this "
         "library reads (1)\n"},
        {"<!DOCTYPE html>\n<html></html>\n",
         "remote device http://h:1/api/trace:1: not a trace: the first line must be "
         "'tarq-trace,<version>'\n"},
        {std::string(100, 'x'),
         "remote device http://h:1/api/trace:1: not a trace: the first line must be "
         "'tarq-trace,<version>'\n"},
        {head_text + "callback,1,0x01,0,0,2,00ZZ,0,-\n",
         "remote device http://h:1/api/trace:8: bad hexadecimal bytes '00ZZ'\n"},
        {head_text + second + first,
         "remote device http://h:1/api/trace:9: time goes backwards: 1001068 after 2001100\n", 1},
        {head_text + "hello\n", "remote device http://h:1/api/trace:8: unknown event 'hello'\n"},
        {std::string("tarq-trace,1\nstart,2026-12-16T04:59:36.000397Z\nca\0ll\n", 53),
         "remote device http://h:1/api/trace:3: NUL byte in the line\n"},
    };
    for (const refused &r : cases) {
        SCOPED_TRACE(r.bytes);
        fed f;
        f.stream.feed(r.bytes, f.arrived);
        EXPECT_EQ(f.stream.current(), trace_stream::phase::failed);
        EXPECT_EQ(f.stream.error(), r.message);
        EXPECT_EQ(f.arrived.size(), r.read_before);
        f.stream.feed(first, f.arrived); // nothing is read once failed
        EXPECT_EQ(f.arrived.size(), r.read_before);
    }
}

// A line longer than the reader takes fails the stream rather than grow.
TEST(RemoteStream, OverlongLineRefused) {
    // The head's lines all fit in 64 bytes and must pass. The callback is 28 + 80 = 108 bytes with
    // no newline, so the limit has to act on a line still being collected.
    trace_stream stream("s", 64);
    std::vector<tarqtrace::recorded_callback> arrived;
    stream.feed(head_text, arrived);
    stream.feed("callback,1001068,0x01,0,0,2," + std::string(80, '0'), arrived);
    EXPECT_EQ(stream.current(), trace_stream::phase::failed);
    EXPECT_EQ(stream.error(), "s:8: a line longer than 64 bytes\n");
}

// The server's own comment lines, a new session and call lines of the
// remote side pass; a new monitor line lets offsets start again.
TEST(RemoteStream, LivePartTakesCommentsCallsAndANewSession) {
    fed f;
    // The repeated callback has offset 1001068, far below the 9000200 before it, and may pass
    // because a monitor line came between. live_sessions is 1 at the end: the head's own session
    // is not counted.
    f.stream.feed(head_text + first +
                      "# a note\ncall,9000000,TARQInit,0,0\n"
                      "monitor,9000100,1000,0x01,1\ncall,9000200,TARQInit,0,1\n" +
                      first,
                  f.arrived);
    EXPECT_EQ(f.stream.current(), trace_stream::phase::live);
    EXPECT_EQ(f.arrived.size(), 2u);
    EXPECT_EQ(f.stream.last_note(), "a note");
    EXPECT_EQ(f.stream.live_sessions(), 1u);
}

} // namespace

// Where a connection joins: what is handed over starts with a whole round.
namespace {

using tarqsim::round_gate;
using tarqtrace::recorded_callback;

// Three kinds found and monitored, every second.
std::string gate_head(const std::string &query_mask, const std::string &monitor_mask) {
    return "tarq-trace,1\n"
           "start,2026-12-16T04:59:36.000397Z\n"
           "call,5060,TARQQuery,0," +
           query_mask + "\nmonitor,5096,1000," + monitor_mask + ",1\ncall,5319,TARQInit,0,1\n";
}

struct arrival {
    int64_t offset_us;
    uint32_t kind;
};

struct gate_case {
    const char *name;
    std::string head;
    std::vector<arrival> arrivals;
    std::vector<int64_t> handed_over; // offsets, in order
};

tarqtrace::trace_recording head_of(const std::string &text) {
    fed f;
    f.stream.feed(text, f.arrived);
    EXPECT_EQ(f.stream.current(), trace_stream::phase::live) << f.stream.error();
    return f.stream.head();
}

TEST(RoundGate, HandsOverFromTheFirstWholeRound) {
    const std::string three = gate_head("0x07", "0x07");
    // In the second case kinds 2 and 4 and the next 1 would make up all three kinds, but they lie
    // almost a second apart, so they are not one round and handing over starts at 2000000. With
    // 0x03 found and 0x07 monitored, the gate waits for kinds 1 and 2 alone; with 0x00 found there
    // is nothing to wait for and the first callback passes at once.
    const std::vector<gate_case> cases = {
        {"joined at a round's start",
         three,
         {{1000000, 1}, {1000010, 2}, {1000020, 4}, {2000000, 1}},
         {1000000, 1000010, 1000020, 2000000}},
        {"joined mid-round: its rest is dropped",
         three,
         {{1000010, 2}, {1000020, 4}, {2000000, 1}, {2000010, 2}, {2000020, 4}, {3000000, 1}},
         {2000000, 2000010, 2000020, 3000000}},
        {"joined mid-round of a device with another order",
         three,
         {{1000010, 1}, {1000020, 2}, {2000000, 4}, {2000010, 1}, {2000020, 2}},
         {2000000, 2000010, 2000020}},
        {"a kind that reports again ends what was held",
         three,
         {{1000000, 2}, {1000010, 2}, {1000020, 1}, {1000030, 4}},
         {1000010, 1000020, 1000030}},
        {"nothing before the round is whole", three, {{1000000, 1}, {1000010, 2}}, {}},
        {"an error report counts as its kind's, a kind not monitored goes along",
         three,
         {{1000000, 1}, {1000005, unknown_kind}, {1000010, 2}, {1000020, 4}},
         {1000000, 1000005, 1000010, 1000020}},
        {"only the kinds the scan found",
         gate_head("0x03", "0x07"),
         {{1000010, 2}, {2000000, 1}, {2000010, 2}},
         {2000000, 2000010}},
        {"no kind to wait for",
         gate_head("0x00", "0x07"),
         {{1000010, 2}, {1000020, 4}},
         {1000010, 1000020}},
    };
    for (const gate_case &c : cases) {
        SCOPED_TRACE(c.name);
        round_gate gate(head_of(c.head));
        std::vector<recorded_callback> out;
        for (const arrival &a : c.arrivals) {
            recorded_callback callback;
            callback.offset_us = a.offset_us;
            callback.kind = a.kind;
            // Kind 2 reports error -7 in every case, so a round that needs it could not be
            // completed if an error report did not count for its kind.
            callback.error_code = a.kind == 2 ? -7 : 0;
            // One call may append nothing, while callbacks are held, or several at once, when the
            // last kind of a round arrives; out collects them across calls.
            gate.pass(callback, out);
        }
        std::vector<int64_t> offsets;
        for (const recorded_callback &callback : out) {
            offsets.push_back(callback.offset_us);
        }
        EXPECT_EQ(offsets, c.handed_over);
    }
}

// What continues what was handed over already passes as it comes.
TEST(RoundGate, OpenedPassesEverything) {
    round_gate gate(head_of(gate_head("0x07", "0x07")));
    // Without open() this single kind 2 would be held, as in the case where the round never gets
    // whole.
    gate.open();
    std::vector<recorded_callback> out;
    recorded_callback callback;
    callback.offset_us = 1000010;
    callback.kind = 2;
    gate.pass(callback, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(gate.is_open());
}

} // namespace
