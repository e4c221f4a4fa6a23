// The trace parser as a pure function of the text, and the replay's timing.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "replay_schedule.h"
#include "trace_format.h"
#include "trace_parser.h"
#include "unknown_kind.h"

using namespace tarqsim;
using namespace tarqtrace;

namespace {

struct parsed {
    bool ok;
    trace_recording trace;
    std::string error;
};

// The trace and the message are returned whether or not parsing succeeded, so each test checks ok
// first. The name given here is what every expected message starts with.
parsed parse(const std::string &text) {
    parsed p{};
    p.ok = parse_trace(text, "t.trace", p.trace, p.error);
    return p;
}

const std::string head = "tarq-trace,1\nstart,2026-01-31T23:59:58.250000Z\n";

// The identity record of CO2 as a library fills it: kind, pid, fw, sn, status.
const std::string co2_record = "04000000"
                               "43442D4E3430000000"
                               "332E302E3500000000"
                               "4344323231314330303933000000000000"
                               "03";

// One trace with each kind of event. Callback offsets are checked apart from call times: callback
// 5 follows monitor 70, and call 90 follows callback 200002. That first callback stands before the
// TARQInit that answers its monitor line and still belongs to the session. The line ending in \r\n
// must read like the others.
const std::string sample = head +
                           "# a comment line, and an empty one\n\n"
                           "call,10,TARQDebugLevel,0,2\n"
                           "call,20,TARQOpenDevice,0\r\n"
                           "call,30,TARQShowVer,0,9,53494D20312E302E30\n"
                           "call,40,TARQQuery,0," +
                           mask_text(SENSOR_CO2 | unknown_kind) +
                           "\n"
                           "call,50,TARQSensorInfo,0,0x04," +
                           co2_record +
                           "\n"
                           "call,60,TARQSensorInfo,-20,0x08," +
                           co2_record +
                           "\n"
                           "call,61,TARQSensorInfo,-9,0x08," +
                           co2_record +
                           "\n"
                           "monitor,70,200," +
                           mask_text(SENSOR_CO2 | SENSOR_CO | unknown_kind) +
                           ",1\n"
                           "callback,5,0x04,0,3,2,02FF,0,-\n"
                           "call,80,TARQInit,0,1\n"
                           "callback,200000,0x08,-7,0,0,-,0,-\n"
                           "callback,200001," TARQ_UNKNOWN_KIND_HEX ",0,0,3,01020A,0,\n"
                           "callback,200002," TARQ_UNKNOWN_KIND_HEX ",0,-\n"
                           "call,90,TARQInit,0,0\n"
                           "call,95,TARQCloseDevice,0\n";

TEST(TraceParser, ReadsEveryEvent) {
    parsed p = parse(sample);
    ASSERT_TRUE(p.ok) << p.error;
    const trace_recording &t = p.trace;
    EXPECT_EQ(t.version, 1);
    EXPECT_EQ(t.start_text, "2026-01-31T23:59:58.250000Z");
    // Microseconds since 1970: midnight at the start of 2026-02-01 is 1769904000 seconds, and the
    // start is 1.75 seconds earlier.
    EXPECT_EQ(t.start_unix_us, 1769903998250000LL);
    EXPECT_EQ(t.debug_level_status, 0);
    EXPECT_EQ(t.open_status, 0);
    ASSERT_TRUE(t.version_answer);
    EXPECT_EQ(t.version_answer->text, "SIM 1.0.0");
    ASSERT_TRUE(t.query_answer);
    EXPECT_EQ(t.query_answer->mask, SENSOR_CO2 | unknown_kind);
    // Three TARQSensorInfo calls ask for only two kinds, so the repeated 0x08 adds no entry.
    ASSERT_EQ(t.identities.size(), 2u);
    // Byte 4 is the first after the four of the kind. The fields take 4, 9, 9, 17 and 1 bytes,
    // which makes 39 the index of the last one.
    EXPECT_EQ(t.identities.at(0x04).record[4], 'C');
    EXPECT_EQ(t.identities.at(0x04).record[39], 3);
    EXPECT_EQ(t.identities.at(0x08).status, -20); // the first call of a kind answers
    ASSERT_EQ(t.sessions.size(), 1u);
    const recorded_session &s = t.sessions[0];
    EXPECT_EQ(s.interval, 200);
    EXPECT_EQ(s.mask, SENSOR_CO2 | SENSOR_CO | unknown_kind);
    EXPECT_EQ(s.check_status, 1);
    EXPECT_EQ(s.init_status, 0);
    // The pointer leads into the trace's own sessions and is not a copy, so it is good only as
    // long as the trace is.
    EXPECT_EQ(first_session(t), &s);
    // Includes the callback written before TARQInit returned and the one without a reading.
    ASSERT_EQ(s.callbacks.size(), 4u);
    EXPECT_EQ(s.callbacks[0].offset_us, 5);
    EXPECT_EQ(s.callbacks[0].status, 3);
    EXPECT_EQ(s.callbacks[0].first.bytes, (std::vector<uint8_t>{0x02, 0xFF}));
    EXPECT_FALSE(s.callbacks[0].second.present);
    EXPECT_EQ(s.callbacks[1].error_code, -7);
    EXPECT_FALSE(s.callbacks[1].first.present);
    EXPECT_EQ(s.callbacks[2].kind, unknown_kind);
    EXPECT_TRUE(s.callbacks[2].second.present); // a pointer to no bytes
    EXPECT_EQ(s.callbacks[2].second.length, 0);
    EXPECT_FALSE(s.callbacks[3].has_reading);
}

// The session comes back even though TARQInit returned -2, so a caller that needs a running one
// has to look at init_status. A trace with no monitor line gives nullptr.
TEST(TraceParser, AReplayNeedsAStartedSession) {
    parsed p = parse(head + "monitor,1,-\ncall,2,TARQInit,-2,1\n");
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_NE(first_session(p.trace), nullptr);
    EXPECT_EQ(first_session(p.trace)->init_status, -2);
    EXPECT_FALSE(first_session(p.trace)->has_param);
    EXPECT_EQ(first_session(parse(head).trace), nullptr);
}

// Hexadecimal digits read the same in either case.
TEST(TraceParser, LowerCaseHexadecimalReadsAsUpperCase) {
    const std::string upper = head + "call,1,TARQQuery,0,0xAF\n"
                                     "call,2,TARQSensorInfo,0,0x04,04000000ABCDEF00000000000000"
                                     "00000000000000000000000000000000000000000000000000FF\n"
                                     "monitor,3,20,0x0C,0\ncall,4,TARQInit,0,1\n"
                                     "callback,5,0x0C,0,0,3,FAFBFC,1,DE\n";
    std::string lower = upper;
    // Only chosen pieces are lowered, since lowering the whole text would also change the
    // operation names. The line end in two of them ties the match to the end of a field.
    for (const char *from : {"0xAF", "ABCDEF", "00FF\n", "0x0C", "FAFBFC", ",DE\n"}) {
        std::string f = from;
        std::string t = f;
        for (char &c : t) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // Replaces each occurrence, as 0x0C stands in both the monitor and the callback line.
        // Searching again from the same place still ends: every piece has an upper-case letter, so
        // the lowered text no longer matches.
        for (std::size_t at = lower.find(f); at != std::string::npos; at = lower.find(f, at)) {
            lower.replace(at, f.size(), t);
        }
    }
    // Without this the test would pass with nothing replaced, comparing the text with itself.
    ASSERT_NE(lower, upper);
    parsed u = parse(upper);
    parsed l = parse(lower);
    ASSERT_TRUE(u.ok) << u.error;
    ASSERT_TRUE(l.ok) << l.error;
    // Checked against the number itself, as two texts misread in the same way would still agree
    // with each other.
    EXPECT_EQ(l.trace.query_answer->mask, 0xAFu);
    EXPECT_EQ(l.trace.identities.at(0x04).record, u.trace.identities.at(0x04).record);
    EXPECT_EQ(l.trace.sessions[0].mask, 0x0Cu);
    EXPECT_EQ(l.trace.sessions[0].callbacks[0].first.bytes,
              (std::vector<uint8_t>{0xFA, 0xFB, 0xFC}));
    EXPECT_EQ(l.trace.sessions[0].callbacks[0].second.bytes, std::vector<uint8_t>{0xDE});
}

// A start the library refused has no readings: those written after its
// monitor line belong to the session still running.
TEST(TraceParser, ReadingsAfterARefusedStartBelongToTheRunningSession) {
    // The second monitor line opens a new session whose outcome is known only at call 150010. The
    // reading at 200000 is written between the two and the one at 300000 after the refusal; both
    // have to end up in the first session.
    parsed p = parse(head + "monitor,1,100,0x04,0\ncall,2,TARQInit,0,1\n"
                            "callback,100000,0x04,0,0,2,0001,0,-\n"
                            "monitor,150000,100,0x04,0\n"
                            "callback,200000,0x04,0,0,2,0002,0,-\n"
                            "call,150010,TARQInit,-3,1\n"
                            "callback,300000,0x04,0,0,2,0003,0,-\n");
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.trace.sessions.size(), 2u);
    EXPECT_EQ(p.trace.sessions[1].init_status, -3);
    EXPECT_TRUE(p.trace.sessions[1].callbacks.empty());
    const std::vector<recorded_callback> &running = p.trace.sessions[0].callbacks;
    ASSERT_EQ(running.size(), 3u);
    // The offset stays as written; moving a reading to the running session does not change its
    // time.
    EXPECT_EQ(running[1].offset_us, 200000);
    EXPECT_EQ(running[2].first.bytes, (std::vector<uint8_t>{0x00, 0x03}));
}

struct bad_trace {
    std::string text;
    std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// bad_trace. It names a case by its expected message, where the text could contain NUL bytes.
void PrintTo(const bad_trace &c, std::ostream *out) {
    *out << c.error;
}

class BadTrace : public testing::TestWithParam<bad_trace> {};

// The whole error string is compared, so a case also fails if its fault sets off a second message.
TEST_P(BadTrace, IsRejectedWithFileAndLine) {
    parsed p = parse(GetParam().text);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, GetParam().error);
}

const std::string opened = head + "monitor,5,200,0x01,0\n";

// Each case breaks one rule, several of them by the smallest step: status 2147483648 is one above
// INT32_MAX, check_status 256 one above a byte, a version text of 17 bytes one above 16. The texts
// with a NUL are built with an explicit length, because a string made from a plain literal would
// end at the NUL and never show it to the parser.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadTrace,
    testing::Values(
        bad_trace{"", "t.trace:1: empty file: not a trace\n"},
        bad_trace{"[device]\ntrace = x\n",
                  "t.trace:1: not a trace: the first line must be 'tarq-trace,<version>'\n"},
        bad_trace{"tarq-trace,2\nstart,2026-01-31T23:59:58Z\n",
                  "t.trace:1: trace format version 2 is newer than this library reads (1)\n"},
        bad_trace{"tarq-trace,one\n", "t.trace:1: bad format version 'one'\n"},
        bad_trace{"tarq-trace,1\n", "t.trace:1: no start line\n"},
        bad_trace{"tarq-trace,1\ncall,1,TARQOpenDevice,0\n",
                  "t.trace:2: an event before the start line\n"},
        bad_trace{head + "start,2026-01-31T23:59:58Z\n", "t.trace:3: a second start line\n"},
        bad_trace{"tarq-trace,1\nstart\n", "t.trace:2: start takes 2 fields, got 1\n"},
        bad_trace{std::string("tar\0\0\nstart\n", 11), "t.trace:1: NUL byte in the line\n"},
        bad_trace{"tarq-trace,1\nstart,2026-02-30T00:00:00Z\n",
                  "t.trace:2: bad start time '2026-02-30T00:00:00Z' (expected e.g. "
                  "2026-01-31T12:00:00.000000Z)\n"},
        bad_trace{"tarq-trace,1\nstart,yesterday\n",
                  "t.trace:2: bad start time 'yesterday' (expected e.g. "
                  "2026-01-31T12:00:00.000000Z)\n"},
        bad_trace{head + "call,1,TARQOpenDevice\n",
                  "t.trace:3: a call takes at least 4 fields, got 3\n"},
        bad_trace{head + "call,1,TARQOpenDevice,0,7\n",
                  "t.trace:3: TARQOpenDevice takes 4 fields, got 5\n"},
        bad_trace{head + "call,1,TARQOpenDevice,2147483648\n",
                  "t.trace:3: bad status '2147483648'\n"},
        bad_trace{head + "call,-1,TARQOpenDevice,0\n", "t.trace:3: negative time\n"},
        bad_trace{head + "call,x1,TARQOpenDevice,0\n", "t.trace:3: bad time 'x1'\n"},
        bad_trace{head + "call,1,TARQReset,0\n", "t.trace:3: unknown operation 'TARQReset'\n"},
        bad_trace{head + "reading,1,0x01\n", "t.trace:3: unknown event 'reading'\n"},
        bad_trace{head + "call,1,TARQShowVer,0,9,53494D\n",
                  "t.trace:3: 3 bytes given for length 9\n"},
        bad_trace{head + "call,1,TARQShowVer,0,17,3031323334353637383930313233343536\n",
                  "t.trace:3: version text longer than 16 bytes\n"},
        bad_trace{head + "call,1,TARQQuery,0,255\n",
                  "t.trace:3: bad mask '255' (expected 0x and hex digits)\n"},
        bad_trace{head + "call,1,TARQSensorInfo,0,0x04,0400\n",
                  "t.trace:3: identity record of 2 bytes, expected 40\n"},
        bad_trace{head + "call,1,TARQInit,0,1\n",
                  "t.trace:3: TARQInit(1) without a monitor line before it\n"},
        bad_trace{head + "call,5,TARQOpenDevice,0\ncall,4,TARQCloseDevice,0\n",
                  "t.trace:4: time goes backwards: 4 after 5\n"},
        bad_trace{head + "monitor,5,200,0x01,256\n", "t.trace:3: bad check_status '256'\n"},
        bad_trace{head + "callback,1,0x01,0,0,2,0004,0,-\n",
                  "t.trace:3: callback before any monitor line\n"},
        bad_trace{opened + "callback,1,0x01,0,0,2,00\n",
                  "t.trace:4: callback takes 9 fields, got 7\n"},
        bad_trace{opened + "callback,1,0x01,0,0,2,0G04,0,-\n",
                  "t.trace:4: bad hexadecimal bytes '0G04'\n"},
        bad_trace{opened + "callback,1,0x01,0,0,2,000,0,-\n",
                  "t.trace:4: bad hexadecimal bytes '000'\n"},
        bad_trace{opened + "callback,1,0x01,0,0,2,000400,0,-\n",
                  "t.trace:4: 3 bytes given for length 2\n"},
        bad_trace{opened + "callback,1,0x01,0,0,-2,00,0,-\n",
                  "t.trace:4: 1 byte given for length -2\n"},
        bad_trace{opened + "callback,1,0x01,0,0," + std::to_string(max_area_bytes + 1) + ",-,0,-\n",
                  "t.trace:4: bad area length '" + std::to_string(max_area_bytes + 1) + "'\n"},
        bad_trace{opened + "callback,1,0x01,0,256,2,0004,0,-\n", "t.trace:4: bad status '256'\n"},
        bad_trace{opened + "callback,9,0x01,0,-\ncallback,8,0x01,0,-\n",
                  "t.trace:5: time goes backwards: 8 after 9\n"},
        bad_trace{opened + std::string("callback,1,0x01,0,\0,2,0004,0,-\n", 31),
                  "t.trace:4: NUL byte in the line\n"}));

TEST(TraceParser, ShowsTheFirstProblemsOnly) {
    std::string text = head;
    for (int i = 0; i < 30; ++i) {
        text += "bad\n";
    }
    parsed p = parse(text);
    EXPECT_FALSE(p.ok);
    std::string expected;
    for (int line = 3; line <= 12; ++line) {
        expected += "t.trace:" + std::to_string(line) + ": unknown event 'bad'\n";
    }
    EXPECT_EQ(p.error, expected + "t.trace:13: further problems not shown\n");
}

// A live trace's lines after its head, each read alone as the parser reads
// it after a monitor line: the record of a callback, nothing of a call,
// and the parser's own message for what it refuses.
TEST(TraceParser, AnEventLineAloneIsReadAsAfterAHead) {
    // Success and the presence of a callback are separate, as a call or monitor line is accepted
    // without yielding one. The errors have no file name, line number or line end, unlike those of
    // parse_trace.
    struct line_case {
        std::string line;
        bool ok;
        bool callback;
        std::string error;
    };
    // Each line is judged as if a head and a monitor line came before it: a start line counts as
    // the second, and a callback is accepted although no session was opened here. Callback times
    // are measured against 0, which is why -5 goes backwards.
    const line_case cases[] = {
        {"callback,1500,0x04,0,3,2,02EE,0,-", true, true, ""},
        {"callback,2000,0x08,-7,-", true, true, ""},
        {"call,10,TARQInit,0,1", true, false, ""},
        {"monitor,20,1000,0xFF,0", true, false, ""},
        {"start,2026-01-31T12:00:00.000000Z", false, false, "a second start line"},
        {"callback,-5,0x04,0,-", false, false, "time goes backwards: -5 after 0"},
        {"callback,1,0x04,0,0,2,02,0,-", false, false, "1 byte given for length 2"},
        {"bad", false, false, "unknown event 'bad'"},
        {std::string("callback,1,0x01,0,\0,2,0004,0,-", 31), false, false, "NUL byte in the line"},
    };
    for (const line_case &c : cases) {
        // Fresh for each case, so a callback left by an earlier line cannot be taken for this
        // one's.
        std::optional<recorded_callback> callback;
        std::string error;
        EXPECT_EQ(parse_event_line(c.line, callback, error), c.ok) << c.line;
        EXPECT_EQ(callback.has_value(), c.callback) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
    }
    std::optional<recorded_callback> callback;
    std::string error;
    ASSERT_TRUE(parse_event_line("callback,1500,0x04,0,3,2,02EE,0,-", callback, error));
    EXPECT_EQ(callback->offset_us, 1500);
    EXPECT_EQ(callback->kind, 0x04u);
    EXPECT_EQ(callback->status, 3);
    EXPECT_EQ(callback->first.bytes, (std::vector<uint8_t>{0x02, 0xEE}));
    EXPECT_FALSE(callback->second.present);
}

TEST(TraceParser, ReadsTheShippedTrace) {
    std::ifstream in(std::string(TARQ_EXAMPLE_DEVICES) + "/recorded.trace", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    parsed p = parse(text.str());
    ASSERT_TRUE(p.ok) << p.error;
    // The example has to be usable for a replay: it needs a session, and that session needs
    // readings.
    ASSERT_NE(first_session(p.trace), nullptr);
    EXPECT_FALSE(first_session(p.trace)->callbacks.empty());
}

// Callbacks at 100, 100, 300 and 500 ms of a session with a 200 ms interval.
recorded_session four_callbacks() {
    recorded_session s;
    s.interval = 200;
    for (int64_t ms : {100, 100, 300, 500}) {
        recorded_callback cb;
        cb.offset_us = ms * 1000;
        s.callbacks.push_back(cb);
    }
    return s;
}

// Due times in milliseconds of the first count callbacks played.
std::vector<int64_t> due_ms(const recorded_session &s, const replay_options &o, int count) {
    std::vector<int64_t> due;
    // Holds the place between calls: next_replayed moves it on and gives the callback's index and
    // due time, or returns false when nothing is left to play.
    replay_cursor cursor;
    std::size_t index = 0;
    int64_t us = 0;
    // The count is tested first, so no callback is fetched beyond it. A looped replay has no end
    // of its own and stops only through this limit.
    while (static_cast<int>(due.size()) < count && next_replayed(s, o, cursor, index, us)) {
        EXPECT_EQ(s.callbacks[index].offset_us % 1000, 0);
        due.push_back(us / 1000);
    }
    return due;
}

TEST(ReplaySchedule, KeepsTheRecordedTimesAtEverySpeedAndStart) {
    const recorded_session s = four_callbacks();
    using v = std::vector<int64_t>;
    // Asking for 10 when there are four shows that a replay without loop ends by itself.
    EXPECT_EQ(due_ms(s, {}, 10), (v{100, 100, 300, 500}));
    // A due time is the offset less the start, divided by the speed: 300 ms at speed 2 is due at
    // 150, at speed 0.5 at 600.
    EXPECT_EQ(due_ms(s, {.speed = 2}, 10), (v{50, 50, 150, 250}));
    EXPECT_EQ(due_ms(s, {.speed = 0.5}, 10), (v{200, 200, 600, 1000}));
    // Callbacks before the start are skipped, not played late: from 250 ms on, those at 300 and
    // 500 remain, due at 50 and 250.
    EXPECT_EQ(due_ms(s, {.start_us = 250000}, 10), (v{50, 250}));
    EXPECT_EQ(due_ms(s, {.start_us = 300000}, 10), (v{0, 200})); // one due at once
    EXPECT_EQ(due_ms(s, {.start_us = 100000}, 10), (v{0, 0, 200, 400}));
    // A start after the last callback leaves nothing to play.
    EXPECT_EQ(due_ms(s, {.start_us = 600000}, 10), v{});
    // A pass lasts up to the last callback and one interval more.
    EXPECT_EQ(due_ms(s, {.loop = true}, 9), (v{100, 100, 300, 500, 800, 800, 1000, 1200, 1500}));
    // Each pass begins again at the start time, not at 0. From 250 to 700 ms is 450, or 225 at
    // speed 2, so the first pass gives 25 and 125, the second 250 and 350, and the third starts
    // with 475.
    EXPECT_EQ(due_ms(s, {.loop = true, .speed = 2, .start_us = 250000}, 5),
              (v{25, 125, 250, 350, 475}));
    // A loop with nothing to play in a pass must end; otherwise next_replayed would search for a
    // callback forever. The session without callbacks below is the same case.
    EXPECT_EQ(due_ms(s, {.loop = true, .start_us = 600000}, 3), v{});
    EXPECT_EQ(due_ms(recorded_session{}, {.loop = true}, 3), v{});
}

} // namespace
