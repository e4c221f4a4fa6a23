// Lines formatted from what a library hands over, parsed back: the same
// records for every operation, every status, NULL pointers, empty,
// negative-length and very large areas.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "trace_format.h"
#include "trace_lines.h"
#include "trace_parser.h"
#include "unknown_kind.h"

using namespace tarqtrace;

namespace {

// The parser wants the version line first and the start line before any event, so parsed() puts
// both in front of whatever a test formats.
const std::string head = "tarq-trace,1\nstart,2026-01-31T23:59:58.250000Z\n";

// Uses EXPECT because an ASSERT cannot return from a function with a result; after a failed parse
// the caller still gets whatever was filled in and goes on to its own checks. The message is cut
// to 300 characters since the parser can quote a field, and an area here runs to megabytes of
// hexadecimal digits.
trace_recording parsed(const std::string &lines) {
    trace_recording trace;
    std::string error;
    EXPECT_TRUE(parse_trace(head + lines, "t.trace", trace, error)) << error.substr(0, 300);
    return trace;
}

// Statuses a library may return: success, ours, and the extremes.
const int32_t statuses[] = {0, -1, -7, 3, INT32_MIN, INT32_MAX};

// One trace with a call of each operation, all returning the same status. The times 1 to 10 only
// have to rise, as the parser refuses a call earlier than the one before it.
TEST(TraceRoundTrip, EveryOperationKeepsItsStatus) {
    for (int32_t status : statuses) {
        SCOPED_TRACE(status);
        const uint32_t mask = 0x84;
        char version[TARQ_VERSION_SIZE] = "V 1";
        SensorDesc desc{};
        desc.kind = SENSOR_CO2;
        std::string text, line;
        // Runs after the formatter on the same line, through the comma operator. It relies on each
        // formatter replacing the former content of line: if one appended, text would repeat
        // earlier calls.
        const auto add = [&] { text += line + "\n"; };
        format_debug_level_call(line, 1, status, -3), add();
        format_open_call(line, 2, status), add();
        format_version_call(line, 3, status, version), add();
        format_query_call(line, 4, status, &mask), add();
        format_sensor_info_call(line, 5, status, SENSOR_CO2, &desc), add();
        // Has to come before the TARQInit(1) below, which the parser refuses without a monitor
        // line. A NULL parameter is enough to open the session.
        format_monitor_line(line, 6, nullptr), add();
        // Only the call with argument 1 answers the monitor line, so its status goes to the
        // session. The calls with 0 and 2 are kept in other_init_status under their argument.
        format_init_call(line, 7, status, 1), add();
        format_init_call(line, 8, status, 0), add();
        format_init_call(line, 9, status, 2), add();
        format_close_call(line, 10, status), add();
        const trace_recording t = parsed(text);
        EXPECT_EQ(t.debug_level_status, status);
        EXPECT_EQ(t.open_status, status);
        ASSERT_TRUE(t.version_answer);
        EXPECT_EQ(t.version_answer->status, status);
        ASSERT_TRUE(t.query_answer);
        EXPECT_EQ(t.query_answer->status, status);
        ASSERT_EQ(t.identities.count(SENSOR_CO2), 1u);
        EXPECT_EQ(t.identities.at(SENSOR_CO2).status, status);
        // A session is found here for the failing statuses too, so a refused start is not dropped
        // from the trace.
        ASSERT_NE(first_session(t), nullptr);
        EXPECT_EQ(first_session(t)->init_status, status);
        EXPECT_EQ(t.other_init_status, (std::map<int32_t, int32_t>{{0, status}, {2, status}}));
        EXPECT_EQ(t.close_status, status);
    }
}

struct version_case {
    const char *what;
    // Kept apart from the buffer because a std::array cannot be NULL, and the trace must tell a
    // NULL buffer from one holding empty text.
    bool null_buffer;
    // Elements not listed in a case are zero, so shorter texts end in a NUL by themselves: 15
    // characters leave room for exactly one, 16 leave none and the formatter has to stop at the
    // buffer's end.
    std::array<char, TARQ_VERSION_SIZE> buffer;
    std::string text; // what the trace keeps: up to the NUL within the buffer
};

TEST(TraceRoundTrip, VersionTextUpToItsNul) {
    const version_case cases[] = {
        {"NULL buffer", true, {}, ""},
        {"empty text", false, {}, ""},
        {"a text", false, {'S', 'I', 'M', ' ', '1'}, "SIM 1"},
        {"commas, blanks and high bytes", false, {',', ' ', '\xFF', '\x01', '-'}, ", \xFF\x01-"},
        {"15 characters",
         false,
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o'},
         "abcdefghijklmno"},
        {"16 characters and no NUL",
         false,
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'},
         "abcdefghijklmnop"},
        {"bytes after the NUL are not the text", false, {'A', '\0', 'B'}, "A"},
    };
    for (const version_case &c : cases) {
        // The failing status shows that the text is kept whatever the call returned.
        for (int32_t status : {0, -9}) {
            SCOPED_TRACE(testing::Message() << c.what << ", status " << status);
            std::string line;
            format_version_call(line, 1, status, c.null_buffer ? nullptr : c.buffer.data());
            const trace_recording t = parsed(line + "\n");
            ASSERT_TRUE(t.version_answer);
            EXPECT_EQ(t.version_answer->status, status);
            // The text is empty both for a NULL buffer and for an empty one, so has_buffer is what
            // separates the two.
            EXPECT_EQ(t.version_answer->has_buffer, !c.null_buffer);
            EXPECT_EQ(t.version_answer->text, c.text);
        }
    }
}

TEST(TraceRoundTrip, QueryMaskWhateverTheStatus) {
    // Zero is a mask like any other and must not read as a missing one. The rest cross the edges
    // of a byte and of a signed 32-bit number: 0x100 needs a ninth bit, 0x80000000 the top one.
    for (uint32_t mask : {0u, 0x01u, 0xFFu, 0x100u, 0x80000000u, 0xFFFFFFFFu}) {
        for (int32_t status : {0, -2}) {
            SCOPED_TRACE(testing::Message() << mask << ", status " << status);
            std::string line;
            format_query_call(line, 1, status, &mask);
            const trace_recording t = parsed(line + "\n");
            ASSERT_TRUE(t.query_answer);
            EXPECT_TRUE(t.query_answer->has_mask);
            EXPECT_EQ(t.query_answer->mask, mask);
            EXPECT_EQ(t.query_answer->status, status);
        }
    }
    // With a NULL mask pointer the answer is still recorded with its status; only has_mask tells
    // that no value came.
    std::string line;
    format_query_call(line, 1, -2, nullptr);
    const trace_recording t = parsed(line + "\n");
    ASSERT_TRUE(t.query_answer);
    EXPECT_FALSE(t.query_answer->has_mask);
    EXPECT_EQ(t.query_answer->status, -2);
}

TEST(TraceRoundTrip, SensorInfoKeepsTheWholeRecordByTheKindAsked) {
    SensorDesc desc;
    auto *bytes = reinterpret_cast<uint8_t *>(&desc);
    for (std::size_t i = 0; i < sizeof desc; ++i) {
        // The values fall by 7 from 255 to 3 at index 36, then wrap to 252 at index 37, so none of
        // the record's 40 bytes is zero. A formatter that stopped at a NUL or skipped a field
        // would be noticed.
        bytes[i] = static_cast<uint8_t>(0xFF - 7 * i); // every field, no NUL where text goes
    }
    std::array<uint8_t, sizeof desc> record;
    // The expected bytes are taken before any formatting, and the whole record is compared rather
    // than field by field.
    std::memcpy(record.data(), &desc, sizeof desc);
    // The kind asked for is kept apart: a library may change the record's.
    for (uint32_t kind : {SENSOR_HCHO, SENSOR_TH, unknown_kind, 0x03u, 0u, 0xFFFFFFFFu}) {
        for (int32_t status : {0, -20}) {
            SCOPED_TRACE(testing::Message() << kind << ", status " << status);
            std::string line;
            format_sensor_info_call(line, 1, status, kind, &desc);
            const trace_recording t = parsed(line + "\n");
            // The record's own kind is made of pattern bytes, so an answer filed under it instead
            // of the kind asked for would not be found here.
            ASSERT_EQ(t.identities.count(kind), 1u);
            EXPECT_EQ(t.identities.at(kind).status, status);
            EXPECT_TRUE(t.identities.at(kind).has_record);
            EXPECT_EQ(t.identities.at(kind).record, record);
            EXPECT_FALSE(t.identity_without_record);
        }
    }
    // Without a record the answer goes to identity_without_record, not to the map. Kind 0 with a
    // record was filed normally in the loop above, so it is the NULL pointer that decides, not the
    // kind.
    std::string line;
    format_sensor_info_call(line, 1, -2, 0, nullptr);
    const trace_recording t = parsed(line + "\n");
    EXPECT_TRUE(t.identities.empty());
    ASSERT_TRUE(t.identity_without_record);
    EXPECT_EQ(t.identity_without_record->status, -2);
    EXPECT_FALSE(t.identity_without_record->has_record);
}

TEST(TraceRoundTrip, MonitorLineKeepsTheParameters) {
    // Intervals reach both ends of a signed 32-bit number, masks go beyond one byte, and
    // check_status stays within 0 to 255, as the parser refuses 256.
    const MonitorParam params[] = {
        {1000, 0xFF, 1, nullptr},
        {0, 0, 0, nullptr},
        {-5, 0xFFFFFFFF, 255, nullptr},
        {INT32_MAX, 0x100, 7, nullptr},
        {INT32_MIN, 0x80000000, 0, nullptr},
    };
    for (const MonitorParam &param : params) {
        SCOPED_TRACE(param.interval);
        std::string monitor, init;
        // The monitor line at time 5 opens the session and the TARQInit(1) at 6 answers it. The
        // session keeps the monitor line's time, so at_us is 5, not 6.
        format_monitor_line(monitor, 5, &param);
        format_init_call(init, 6, 0, 1);
        const trace_recording t = parsed(monitor + "\n" + init + "\n");
        ASSERT_EQ(t.sessions.size(), 1u);
        const recorded_session &s = t.sessions[0];
        EXPECT_EQ(s.at_us, 5);
        EXPECT_TRUE(s.has_param);
        EXPECT_EQ(s.interval, param.interval);
        EXPECT_EQ(s.mask, param.sensor_mask);
        EXPECT_EQ(s.check_status, param.check_status);
        EXPECT_EQ(s.init_status, 0);
    }
    // A monitor line alone makes a session, with no TARQInit after it. The NULL parameter is kept
    // as has_param being false instead of as zeros.
    std::string monitor;
    format_monitor_line(monitor, 5, nullptr);
    const trace_recording t = parsed(monitor + "\n");
    ASSERT_EQ(t.sessions.size(), 1u);
    EXPECT_FALSE(t.sessions[0].has_param);
}

// One data area as a library may hand it over.
struct area_case {
    const char *what;
    // Separate from the length because a library may pass NULL with any length, and the trace
    // keeps both facts.
    bool null;
    int32_t length;
};

// Makes bytes in which a shift or a wrong cut shows up. The factor 131 is odd, so it runs through
// all 256 values before repeating, and i >> 8 moves each block of 256 on by one. With seed 7 the
// first bytes are 7, 138, 13, and byte 256 is 8 instead of 7 again.
std::vector<uint8_t> pattern(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 8));
    }
    return bytes;
}

TEST(TraceRoundTrip, CallbackAreasAreKeptUpToTheLimitTheParserTakes) {
    const area_case areas[] = {
        {"NULL, length 0", true, 0},
        {"NULL with a length", true, 5},
        {"NULL with a negative length", true, -3},
        {"a pointer to no bytes", false, 0},
        {"a pointer, negative length", false, -1},
        {"a pointer, the most negative length", false, INT32_MIN},
        {"one byte", false, 1},
        {"three bytes", false, 3},
        {"more than 64 KiB", false, 65537},
        {"a megabyte", false, 1 << 20},
        {"eight megabytes", false, 8 << 20},
        {"the most a trace keeps", false, max_area_bytes},
        {"one byte more than a trace keeps", false, max_area_bytes + 1},
    };
    // Each area in the first place, then in the second beside a small one.
    for (const area_case &a : areas) {
        for (bool second : {false, true}) {
            SCOPED_TRACE(testing::Message() << a.what << (second ? ", second area" : ""));
            // A zero or negative length gives an empty vector, since a size cannot be negative;
            // the length itself is still handed over unchanged below.
            const std::vector<uint8_t> big = pattern(a.length > 0 ? std::size_t(a.length) : 0, 7);
            const uint8_t small[] = {0xAB, 0x00};
            // An empty vector's data() may be NULL, which would turn the cases of a pointer to no
            // bytes into NULL cases. This gives them a real address.
            const uint8_t none[1] = {};
            const uint8_t *data = a.null ? nullptr : (big.empty() ? none : big.data());
            // Starts with the small area first and NULL second. If the tested area goes second,
            // the small one stays beside it; if it goes first, it replaces the small one and the
            // second area stays NULL.
            SensorReading handed{small, 2, nullptr, 0, 0xFE};
            (second ? handed.second_data : handed.first_data) = data;
            (second ? handed.second_len : handed.first_len) = a.length;

            std::string monitor, line;
            format_monitor_line(monitor, 1, nullptr);
            // Returns the number of bytes that did not fit. The text is cut here because the
            // parser refuses a length above max_area_bytes.
            std::size_t left_out = format_callback_line(line, 42, -9, unknown_kind, &handed);
            const trace_recording t = parsed(monitor + "\n" + line + "\n");
            ASSERT_EQ(t.sessions.size(), 1u);
            ASSERT_EQ(t.sessions[0].callbacks.size(), 1u);
            const recorded_callback &cb = t.sessions[0].callbacks[0];
            EXPECT_EQ(cb.offset_us, 42);
            EXPECT_EQ(cb.kind, unknown_kind);
            EXPECT_EQ(cb.error_code, -9);
            ASSERT_TRUE(cb.has_reading);
            EXPECT_EQ(cb.status, 0xFE);
            const trace_area &kept = second ? cb.second : cb.first;
            const trace_area &other = second ? cb.first : cb.second;
            const std::size_t expected_bytes =
                a.null ? 0 : std::min<std::size_t>(big.size(), max_area_bytes);
            EXPECT_EQ(kept.present, !a.null);
            // Only a length over the limit changes. One byte too many is written as
            // max_area_bytes, while -3, INT32_MIN, and 5 with NULL all come back as given.
            EXPECT_EQ(kept.length, std::min(a.length, max_area_bytes));
            EXPECT_EQ(kept.bytes.size(), expected_bytes);
            EXPECT_TRUE(std::equal(kept.bytes.begin(), kept.bytes.end(), big.begin()));
            // One byte over the limit reports 1, a fitting area 0. A NULL area reports 0 whatever
            // its length, as it had no bytes to lose.
            EXPECT_EQ(left_out, a.null ? 0 : big.size() - expected_bytes);
            if (second) {
                EXPECT_EQ(other.bytes, (std::vector<uint8_t>{0xAB, 0x00}));
            } else {
                EXPECT_FALSE(other.present);
                EXPECT_EQ(other.length, 0);
            }
            // What a replay hands over: NULL where NULL came, the kept length.
            const SensorReading replayed = recorded_reading(cb);
            const uint8_t *replayed_data = second ? replayed.second_data : replayed.first_data;
            // A pointer to no bytes must come back as a pointer, even though there are no kept
            // bytes to point to.
            EXPECT_EQ(replayed_data == nullptr, a.null);
            EXPECT_EQ(second ? replayed.second_len : replayed.first_len, kept.length);
        }
    }
}

TEST(TraceRoundTrip, ANullReadingAndExtremeFields) {
    std::string monitor, line;
    format_monitor_line(monitor, 0, nullptr);
    std::string text = monitor + "\n";
    // Offsets must not fall from one callback to the next, but may repeat, so the order of these
    // cases matters: 0, 1, 1, INT64_MAX.
    const struct {
        int64_t offset;
        int32_t error_code;
        uint32_t kind;
    } cases[] = {
        {0, 0, 0}, {1, INT32_MIN, 0xFFFFFFFF}, {1, INT32_MAX, SENSOR_TH}, {INT64_MAX, -4, 0x100}};
    for (const auto &c : cases) {
        format_callback_line(line, c.offset, c.error_code, c.kind, nullptr);
        text += line + "\n";
    }
    const trace_recording t = parsed(text);
    ASSERT_EQ(t.sessions.size(), 1u);
    ASSERT_EQ(t.sessions[0].callbacks.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const recorded_callback &cb = t.sessions[0].callbacks[i];
        EXPECT_FALSE(cb.has_reading);
        EXPECT_EQ(cb.offset_us, cases[i].offset);
        EXPECT_EQ(cb.error_code, cases[i].error_code);
        EXPECT_EQ(cb.kind, cases[i].kind);
    }
}

// The shipped trace's event lines, formatted again from what they parse to:
// the same bytes, so the format's output has not changed.
TEST(TraceRoundTrip, ShippedTraceLinesFormatBackByteForByte) {
    std::ifstream in(std::string(TARQ_EXAMPLE_DEVICES) + "/recorded.trace", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    trace_recording t;
    std::string error;
    ASSERT_TRUE(parse_trace(text.str(), "recorded.trace", t, error)) << error;
    // The rebuilding below writes a single monitor line followed by its callbacks, so it can only
    // match a trace with one session.
    ASSERT_EQ(t.sessions.size(), 1u);
    std::string again, line;
    format_version_line(line), again += line + "\n";
    format_start_line(line, t.start_text), again += line + "\n";
    const recorded_session &s = t.sessions[0];
    // Always passed to the formatter, so the comparison also needs the shipped monitor line to
    // carry parameters instead of "-".
    const MonitorParam param{s.interval, s.mask, s.check_status, nullptr};
    format_monitor_line(line, s.at_us, &param), again += line + "\n";
    for (const recorded_callback &cb : s.callbacks) {
        SensorReading reading = recorded_reading(cb);
        format_callback_line(line, cb.offset_us, cb.error_code, cb.kind,
                             cb.has_reading ? &reading : nullptr);
        again += line + "\n";
    }
    std::string expected;
    std::istringstream lines(text.str());
    for (std::string l; std::getline(lines, l);) {
        // With position 0, rfind only tests whether the line starts with the prefix. Calls,
        // comments and empty lines are left out because again holds no such lines, and the chosen
        // ones keep their order in the file.
        if (l.rfind("tarq-trace,", 0) == 0 || l.rfind("start,", 0) == 0 ||
            l.rfind("monitor,", 0) == 0 || l.rfind("callback,", 0) == 0) {
            expected += l + "\n";
        }
    }
    EXPECT_EQ(again, expected);
}

} // namespace
