// The description parser as a pure function of the text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sensorlib/tarq.h>

#include "device_description.h"
#include "unknown_kind.h"

using namespace tarqsim;

namespace {

// One parse outcome. error is compared even when ok is false, so a test can check both the refusal
// and its exact wording.
struct parsed {
    bool ok;
    device_description device;
    std::string error;
};

// Runs the parser on text held in memory. The name dev.ini is the prefix that the expected
// messages below start with, so changing it here means changing each of those strings. The text
// goes in as a C string, so an embedded zero byte would end it early.
parsed parse(const std::string &text) {
    parsed p{};
    p.ok = parse_device_description(text.c_str(), "dev.ini", p.device, p.error);
    return p;
}

// Uses EXPECT because gtest's ASSERT macros need a void function. After a failed parse the mask is
// still computed, so the caller's comparison may fail as well.
uint32_t mask_of(const std::string &text) {
    parsed p = parse(text);
    EXPECT_TRUE(p.ok) << p.error;
    return attached_mask(p.device);
}

} // namespace

TEST(DefaultDevice, HasSevenSensorsWithIdentitiesThatFit) {
    device_description device = default_device();
    // 0x7F is bits 0 to 6, one for each of the seven sensors.
    EXPECT_EQ(attached_mask(device), 0x7Fu);
    EXPECT_FALSE(device.version.empty());
    // This limit and the ones in the loop are those the parser enforces on written values: the
    // malformed cases below refuse a version of 16 characters, a pid or fw of 9 and an sn of 17.
    EXPECT_LE(device.version.size(), 15u);
    for (const auto &sensor : device.sensors) {
        EXPECT_FALSE(sensor.pid.empty());
        EXPECT_LE(sensor.pid.size(), 8u);
        EXPECT_LE(sensor.fw.size(), 8u);
        EXPECT_LE(sensor.sn.size(), 16u);
    }
}

// The status and error codes run from -1 to -7 without a repeat, so a value stored in the wrong
// field shows up as a mismatch.
TEST(DescriptionParser, ReadsEveryKey) {
    parsed p = parse("[device]\n"
                     "version = SIM 1.2.0\n"
                     "seed = 0x10\n"
                     "present = 1\n"
                     "debug_level_status = -1\n"
                     "open_status = -2\n"
                     "version_status = -3\n"
                     "query_status = -4\n"
                     "init_status = -5\n"
                     "[PM]\n"
                     "pid = PM-X ; inline comment\n"
                     "fw = 12345678\n"
                     "sn = 0123456789ABCDEF\n"
                     "status = 255\n"
                     "info_status = -6\n"
                     "raw = 0\n"
                     "raw2 = 65535\n"
                     "error_every = 5\n"
                     "error_code = -7\n"
                     "[TH]\n"
                     "sn = 01ab007F\n"
                     "[kind 0x80000000]\n"
                     "data = 01 2 0A\n"
                     "data2 =\n");
    ASSERT_TRUE(p.ok) << p.error;
    const device_description &d = p.device;
    EXPECT_EQ(d.version, "SIM 1.2.0");
    // The seed is written as 0x10, so the prefix must be honoured to get 16.
    EXPECT_EQ(d.seed, 16u);
    EXPECT_TRUE(d.present);
    EXPECT_EQ(d.debug_level_status, -1);
    EXPECT_EQ(d.open_status, -2);
    EXPECT_EQ(d.version_status, -3);
    EXPECT_EQ(d.query_status, -4);
    EXPECT_EQ(d.init_status, -5);
    // 0x80000000 from the kind section, 0x40 for TH and 0x02 for PM. The other default sensors are
    // gone because the text lists sensors of its own.
    EXPECT_EQ(attached_mask(d), 0x80000042u);
    const sensor_description *pm = find_sensor(d, 0x02);
    ASSERT_NE(pm, nullptr);
    // The inline comment and the space before its semicolon are not part of the value.
    EXPECT_EQ(pm->pid, "PM-X");
    EXPECT_EQ(pm->fw, "12345678");
    EXPECT_EQ(pm->sn, "0123456789ABCDEF");
    EXPECT_EQ(pm->status, 255);
    EXPECT_EQ(pm->info_status, -6);
    // 0 and 65535 are both ends of the range; the malformed cases refuse -1 and 65536.
    EXPECT_EQ(pm->raw, 0);
    EXPECT_EQ(pm->raw2, 65535);
    EXPECT_EQ(pm->error_every, 5u);
    EXPECT_EQ(pm->error_code, -7);
    const sensor_description *th = find_sensor(d, 0x40);
    ASSERT_NE(th, nullptr);
    // For TH the sn is not kept as text: its eight digits are decoded in pairs, in written order
    // and in either letter case, so 01ab007F gives 01, AB, 00, 7F.
    EXPECT_EQ(th->th_sn, (std::array<uint8_t, 4>{0x01, 0xAB, 0x00, 0x7F}));
    // A raw that was not given stays an empty optional, which keeps it distinct from raw = 0
    // above.
    EXPECT_FALSE(th->raw.has_value());
    const sensor_description *extra = find_sensor(d, 0x80000000);
    ASSERT_NE(extra, nullptr);
    // Bytes are separated by spaces and may have a single digit, so 2 reads as 0x02.
    EXPECT_EQ(extra->data, (std::vector<uint8_t>{0x01, 0x02, 0x0A}));
    EXPECT_TRUE(extra->data2.empty());
    // The kind section gives no pid, yet the sensor still ends up with one.
    EXPECT_FALSE(extra->pid.empty());
}

// Without a sensor section the default seven stay attached, and a [device] section does not change
// that. The first sensor section replaces the whole set: CO2 (0x04) and TH (0x40) give 0x44, and
// attached = 0 under TH takes that back to 0x04. A lone section with attached = 0 still counts as
// a list, so the result is 0 and not 0x7F.
TEST(DescriptionParser, KindSectionsListTheAttachedSensors) {
    EXPECT_EQ(mask_of(""), 0x7Fu);
    EXPECT_EQ(mask_of("[device]\nseed = 3\n"), 0x7Fu);
    EXPECT_EQ(mask_of("[CO2]\n[TH]\n"), 0x44u); // empty sections count too
    EXPECT_EQ(mask_of("[CO2]\n[TH]\nattached = 0\n"), 0x04u);
    EXPECT_EQ(mask_of("[HCHO]\nattached = 0\n"), 0x00u);
    EXPECT_EQ(mask_of("[kind " TARQ_UNKNOWN_KIND_HEX "]\n[TVOC]\n"), unknown_kind | SENSOR_TVOC);
}

TEST(DescriptionParser, InjectedErrorsGetACodeEvenWhenNoneIsGiven) {
    parsed p = parse("[CO]\nerror_every = 2\n");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_NE(find_sensor(p.device, 0x08)->error_code, 0);
}

// error holds the complete expected output, with one newline-ended message for each fault in the
// order of the lines.
struct malformed_case {
    const char *text;
    const char *error;
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const malformed_case &c, std::ostream *out) {
    *out << c.error;
}

// Holds no state; it lets the two instantiations below share one test body, and their prefixes
// must differ.
class MalformedDescription : public testing::TestWithParam<malformed_case> {};

TEST_P(MalformedDescription, IsRejectedWithFileAndLine) {
    parsed p = parse(GetParam().text);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDescription,
    testing::Values(
        malformed_case{"[CO2]\npid = 123456789\n", "dev.ini:2: 'pid' longer than 8 characters\n"},
        malformed_case{"[CO2]\nfw = 123456789\n", "dev.ini:2: 'fw' longer than 8 characters\n"},
        malformed_case{"[CO2]\nsn = 0123456789ABCDEFG\n",
                       "dev.ini:2: 'sn' longer than 16 characters\n"},
        malformed_case{"[TH]\nsn = 01AB007\n", "dev.ini:2: TH 'sn' must be 8 hexadecimal digits\n"},
        malformed_case{"[TH]\nsn = 01AB007G\n",
                       "dev.ini:2: TH 'sn' must be 8 hexadecimal digits\n"},
        malformed_case{"[device]\nversion = 0123456789ABCDEF\n",
                       "dev.ini:2: version longer than 15 characters\n"},
        malformed_case{"\n[kind 0xZZ]\n", "dev.ini:2: bad kind in section [kind 0xZZ]: expected "
                                          "one bit in hexadecimal, e.g. 0x80\n"},
        malformed_case{"[kind 0x180]\n", "dev.ini:1: bad kind in section [kind 0x180]: expected "
                                         "one bit in hexadecimal, e.g. 0x80\n"},
        malformed_case{"[kind " TARQ_UNKNOWN_KIND_DECIMAL "]\n",
                       "dev.ini:1: bad kind in section [kind " TARQ_UNKNOWN_KIND_DECIMAL
                       "]: expected one bit in hexadecimal, e.g. 0x80\n"},
        malformed_case{"[kind 0x04]\n", "dev.ini:1: section [kind 0x04] names a known kind: use "
                                        "[CO2]\n"},
        malformed_case{"[co2]\n", "dev.ini:1: unknown section [co2]\n"},
        malformed_case{"[device]\ncolour = red\n", "dev.ini:2: unknown key 'colour' in [device]\n"},
        malformed_case{"[kind " TARQ_UNKNOWN_KIND_HEX "]\nraw = 5\n",
                       "dev.ini:2: unknown key 'raw' in [kind " TARQ_UNKNOWN_KIND_HEX "]\n"},
        malformed_case{"[CO2]\nraw2 = 5\n", "dev.ini:2: unknown key 'raw2' in [CO2]\n"},
        malformed_case{"[CO2]\ndata = 01\n", "dev.ini:2: unknown key 'data' in [CO2]\n"},
        malformed_case{"[CO2]\nraw = 65536\n", "dev.ini:2: bad value '65536' for 'raw'\n"},
        malformed_case{"[CO2]\nraw = -1\n", "dev.ini:2: bad value '-1' for 'raw'\n"},
        malformed_case{"[CO2]\nraw = 08x\n", "dev.ini:2: bad value '08x' for 'raw'\n"},
        malformed_case{"[CO2]\nstatus = 256\n", "dev.ini:2: bad value '256' for 'status'\n"},
        malformed_case{"[device]\npresent = 2\n", "dev.ini:2: bad value '2' for 'present'\n"},
        malformed_case{"[device]\nopen_status = 2147483648\n",
                       "dev.ini:2: bad value '2147483648' for 'open_status'\n"},
        malformed_case{"[CO]\nerror_code = 0\n", "dev.ini:2: bad value '0' for 'error_code'\n"},
        malformed_case{"[kind " TARQ_UNKNOWN_KIND_HEX "]\ndata = 01 1FF\n",
                       "dev.ini:2: bad value '01 1FF' for 'data'\n"},
        malformed_case{"seed = 1\n", "dev.ini:1: key 'seed' outside a section\n"},
        malformed_case{"[device]\nseed\n", "dev.ini:2: malformed line\n"},
        malformed_case{"[device\nseed = 1\n",
                       "dev.ini:1: malformed line\ndev.ini:2: key 'seed' outside a section\n"},
        malformed_case{"[CO2]\nraw = 1\nraw = 2\n", "dev.ini:3: 'raw' given twice in [CO2]\n"},
        malformed_case{"[CO2]\nraw = 1\n  2\n", "dev.ini:3: 'raw' given twice in [CO2]\n"},
        malformed_case{"[CO2]\npid = x\n[device]\nsede = 1\n[CO2]\npid = y\n",
                       "dev.ini:4: unknown key 'sede' in [device]\n"
                       "dev.ini:6: 'pid' given twice in [CO2]\n"}));

TEST(DescriptionParser, ReadsTheTraceKeys) {
    parsed p = parse("[device]\ntrace = runs/a.trace\ntrace_loop = 1\ntrace_speed = 2.5\n"
                     "trace_start = 1500\n");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.device.trace, "runs/a.trace");
    EXPECT_TRUE(p.device.trace_loop);
    EXPECT_EQ(p.device.trace_speed, 2.5);
    // The number is stored as written, in milliseconds.
    EXPECT_EQ(p.device.trace_start_ms, 1500);
    // With only trace given, the replay runs once, at normal speed, from the beginning.
    parsed plain = parse("[device]\ntrace = a.trace\n");
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_FALSE(plain.device.trace_loop);
    EXPECT_EQ(plain.device.trace_speed, 1.0);
    EXPECT_EQ(plain.device.trace_start_ms, 0);
}

// A conflict is reported at the line that clashes with trace, not at the trace line itself. Speeds
// must be plain positive decimals, so 1e3 is refused for its form. 604800001 is one millisecond
// more than seven days (7 x 86400000).
INSTANTIATE_TEST_SUITE_P(
    TraceKeys, MalformedDescription,
    testing::Values(
        malformed_case{"[device]\ntrace_loop = 1\n", "dev.ini:2: 'trace_loop' needs 'trace'\n"},
        malformed_case{"[device]\ntrace = a\nversion = X\n",
                       "dev.ini:3: 'version' does not go with 'trace': a replayed device answers "
                       "from its trace\n"},
        malformed_case{"[device]\ntrace = a\n[CO2]\n",
                       "dev.ini:3: sensor sections do not go with 'trace': a replayed device "
                       "answers from its trace\n"},
        malformed_case{"[device]\ntrace =\n", "dev.ini:2: bad value '' for 'trace'\n"},
        malformed_case{"[device]\ntrace = a\ntrace_loop = 2\n",
                       "dev.ini:3: bad value '2' for 'trace_loop'\n"},
        malformed_case{"[device]\ntrace = a\ntrace_speed = 0\n",
                       "dev.ini:3: bad value '0' for 'trace_speed'\n"},
        malformed_case{"[device]\ntrace = a\ntrace_speed = -2\n",
                       "dev.ini:3: bad value '-2' for 'trace_speed'\n"},
        malformed_case{"[device]\ntrace = a\ntrace_speed = 1e3\n",
                       "dev.ini:3: bad value '1e3' for 'trace_speed'\n"},
        malformed_case{"[device]\ntrace = a\ntrace_speed = 1001\n",
                       "dev.ini:3: bad value '1001' for 'trace_speed'\n"},
        malformed_case{"[device]\ntrace = a\ntrace_start = -1\n",
                       "dev.ini:3: bad value '-1' for 'trace_start'\n"},
        malformed_case{"[device]\ntrace = a\ntrace_start = 604800001\n",
                       "dev.ini:3: bad value '604800001' for 'trace_start'\n"}));

// The value line has 310 characters. Exactly one message is expected, so the excess must not be
// read as a further malformed line, and seed after it must still be accepted.
TEST(DescriptionParser, RejectsLinesTooLongToRead) {
    std::string text = "[device]\nversion = " + std::string(300, 'x') + "\nseed = 1\n";
    parsed p = parse(text);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "dev.ini:2: line longer than 197 characters\n");
}

TEST(DescriptionParser, AcceptsEveryShippedExample) {
    // The names are listed by hand, so a new example is checked only once it is added here.
    for (const char *name :
         {"all-sensors", "two-sensors", "unplugged", "faulty-sensor", "unknown-kind", "replay"}) {
        std::string path = std::string(TARQ_EXAMPLE_DEVICES) + "/" + name + ".ini";
        std::ifstream in(path);
        // A file that failed to open would read as empty text, which parses successfully, and the
        // test would pass without checking anything.
        ASSERT_TRUE(in) << path;
        std::stringstream text;
        text << in.rdbuf();
        parsed p = parse(text.str());
        EXPECT_TRUE(p.ok) << path << ": " << p.error;
    }
}
