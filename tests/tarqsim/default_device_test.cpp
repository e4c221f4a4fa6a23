// The device with nothing configured: identities, readings and statuses.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include <sensorlib/tarq.h>

#include "reading_recorder.h"
// The program's own TH conversions, which the device's raw values must invert.
#include "conversions.h"
#include "sensor_kinds.h"
#include "unknown_kind.h"
// How the programs ask for the words for its codes.
#include "status_text.h"

namespace {

// Bits 0 to 6, the seven kinds from 0x01 to 0x40.
constexpr uint32_t all_kinds = 0x7F;

// The device's state belongs to the process, not to the fixture, so TearDown stops monitoring,
// closes the device and silences the debug lines even after a test that failed halfway. Otherwise
// the next test in the same process would start with an open device.
class DefaultDevice : public testing::Test {
protected:
    void SetUp() override { clear_deliveries(); }
    void TearDown() override {
        TARQInit(0, nullptr);
        TARQCloseDevice();
        TARQDebugLevel(0);
    }
    void open() { ASSERT_EQ(TARQOpenDevice(), 0); }

    // Monitors mask until count deliveries arrived, then stops.
    std::vector<delivery> monitor_for(uint32_t mask, std::size_t count, int32_t interval = 2) {
        clear_deliveries();
        MonitorParam param = monitor_param(interval, mask);
        EXPECT_EQ(TARQInit(1, &param), 0);
        EXPECT_TRUE(wait_for_deliveries(count));
        TARQInit(0, nullptr);
        // More deliveries may arrive between the end of the wait and the stop, so the surplus is
        // cut off. After a time-out fewer than count come back, which is why callers check the
        // size before they index.
        std::vector<delivery> got = deliveries();
        if (got.size() > count) {
            got.resize(count);
        }
        return got;
    }
};

// Standard error of this process, captured into a temporary file.
class stderr_capture {
public:
    // The original descriptor is duplicated before dup2 replaces it, so that finish can put it
    // back. The file is unnamed and disappears when closed.
    stderr_capture() : file_(tmpfile()), saved_(dup(STDERR_FILENO)) {
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~stderr_capture() { finish(); }
    std::string finish() {
        // saved_ is -1 once standard error is restored. A second call, such as the destructor's
        // after an explicit finish, then just returns the text already read.
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
            // The duplicated descriptor shares its file offset with file_, so after the captured
            // writes the offset stands at their end; without the rewind nothing would be read.
            rewind(file_);
            char buffer[4096];
            std::size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0) {
                text_.append(buffer, n);
            }
            fclose(file_);
        }
        return text_;
    }

private:
    FILE *file_;
    int saved_;
    std::string text_;
};

} // namespace

TEST_F(DefaultDevice, ReportsVersionAndAllSevenSensors) {
    open();
    char version[TARQ_VERSION_SIZE] = {};
    ASSERT_EQ(TARQShowVer(version), 0);
    EXPECT_GT(std::strlen(version), 0u);
    uint32_t mask = 0;
    TARQQuery(&mask);
    EXPECT_EQ(mask, all_kinds);

    std::map<std::string, uint32_t> serials;
    // One bit per round: 0x01, 0x02, 0x04 and so on up to 0x40, seven rounds.
    for (uint32_t kind = 0x01; kind <= 0x40; kind <<= 1) {
        SensorDesc desc;
        std::memset(&desc, 0xAA, sizeof desc); // no stale byte may pass for text
        desc.kind = kind;
        ASSERT_EQ(TARQSensorInfo(&desc), 0) << kind;
        EXPECT_EQ(desc.kind, kind);
        // The terminator has to lie inside the field before strlen may run on it; the 0xAA filling
        // guarantees that a zero found here was written by the call.
        ASSERT_NE(std::memchr(desc.pid, 0, sizeof desc.pid), nullptr);
        ASSERT_NE(std::memchr(desc.fw_ver, 0, sizeof desc.fw_ver), nullptr);
        EXPECT_GT(std::strlen(desc.pid), 0u);
        EXPECT_GT(std::strlen(desc.fw_ver), 0u);
        std::string sn;
        if (kind == SENSOR_TH) {
            uint32_t raw = 0;
            std::memcpy(&raw, desc.sn, 4);
            EXPECT_NE(raw, 0u) << "TH serial is four raw bytes";
            // Built with an explicit length, because raw bytes may include zeros that would cut a
            // C string short.
            sn = std::string(desc.sn, 4);
        } else {
            ASSERT_NE(std::memchr(desc.sn, 0, sizeof desc.sn), nullptr);
            sn = desc.sn;
            EXPECT_GT(sn.size(), 0u);
        }
        // emplace refuses a key already in the map, so second is false when an earlier kind had
        // the same serial.
        EXPECT_TRUE(serials.emplace(sn, kind).second) << "serial shared by two kinds";
    }
}

// The words the programs show beside its codes, as tarq-device(5) gives
// them: every status it returns, and the codes it reports of itself.
TEST_F(DefaultDevice, HandsOverWordsForEachOfItsCodes) {
    open();
    const TarqCodeWords *words = library_code_words();
    ASSERT_NE(words, nullptr);
    // Each row gives one code in both contexts. As a returned status, -1 to -8 carry words and -10
    // is a bare number; as the code of an error report, -4 and -10 carry words and the rest stay
    // bare. -9 and 0 have words in neither.
    const struct {
        int32_t code;
        const char *status;
        const char *report;
    } cases[] = {
        {-1, "-1 (no device)", "-1"},
        {-2, "-2 (bad argument)", "-2"},
        {-3, "-3 (wrong state)", "-3"},
        {-4, "-4 (not attached)", "-4 (not attached)"},
        {-5, "-5 (description unusable)", "-5"},
        {-6, "-6 (no monitoring thread)", "-6"},
        {-7, "-7 (not in the trace)", "-7"},
        {-8, "-8 (out of resources)", "-8"},
        {-9, "-9", "-9"},
        {-10, "-10", "-10 (injected error)"},
        {0, "0", "0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(status_text(c.code, words), c.status);
        EXPECT_EQ(report_code_text(c.code, words), c.report);
    }
}

// Every kind of the programs' table is on the default device, has an
// identity, and delivers readings the programs decode: a kind given a row
// there is modelled here too.
TEST_F(DefaultDevice, HasEveryKindOfTheProgramsTable) {
    open();
    uint32_t mask = 0;
    TARQQuery(&mask);
    for (const sensor_kind &kind : sensor_kinds) {
        SCOPED_TRACE(kind.name);
        EXPECT_NE(mask & kind.kind, 0u);
        SensorDesc desc{};
        desc.kind = kind.kind;
        EXPECT_EQ(TARQSensorInfo(&desc), 0);
        // Each kind is monitored by itself, so all three deliveries must be of that kind.
        const std::vector<delivery> got = monitor_for(kind.kind, 3);
        ASSERT_EQ(got.size(), 3u);
        for (const delivery &d : got) {
            SCOPED_TRACE(describe(d));
            EXPECT_EQ(d.name, kind.kind);
            EXPECT_EQ(d.error_code, 0);
            // The recorder's copy is turned back into the record a callback receives. Null
            // pointers come from their own flags, since a size of 0 alone would not tell a null
            // buffer from an empty one.
            SensorReading reading{};
            reading.first_data = d.first_null ? nullptr : d.first.data();
            reading.first_len = static_cast<int32_t>(d.first.size());
            reading.second_data = d.second_null ? nullptr : d.second.data();
            reading.second_len = static_cast<int32_t>(d.second.size());
            EXPECT_TRUE(reading_decodable(kind.kind, &reading));
        }
    }
}

TEST_F(DefaultDevice, DeliversEveryMonitoredKindInBitOrderEncodedAsTheSensorsDo) {
    open();
    const std::size_t ticks = 30;
    // Thirty rounds of seven kinds make 210 deliveries, long enough for the drift checks at the
    // end.
    std::vector<delivery> got = monitor_for(all_kinds, 7 * ticks);
    ASSERT_EQ(got.size(), 7 * ticks);
    std::map<uint32_t, std::vector<int32_t>> values;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const delivery &d = got[i];
        SCOPED_TRACE(describe(d));
        // Each round goes from the lowest bit to the highest: delivery 9 is the third of the
        // second round, 9 % 7 = 2, so its kind must be 1 << 2 = 0x04.
        ASSERT_EQ(d.name, 1u << (i % 7));
        ASSERT_EQ(d.error_code, 0);
        uint32_t kind = d.name;
        // A TH reading holds two 16-bit values, temperature at offset 0 and humidity at offset 2;
        // the other kinds have one value in the first buffer, and PM has one more in the second.
        ASSERT_EQ(d.first.size(), kind == SENSOR_TH ? 4u : 2u);
        ASSERT_EQ(d.second.size(), kind == SENSOR_PM ? 2u : 0u);
        EXPECT_EQ(d.second_null, kind != SENSOR_PM);
        int32_t v = raw16(d.first, 0);
        switch (kind) {
        case SENSOR_HCHO:
            EXPECT_TRUE(v >= 1 && v <= 20) << v;
            break;
        case SENSOR_PM:
            EXPECT_TRUE(v >= 20 && v <= 500) << v;
            // The second value lies above the first and at most one over its double: for 20,
            // anything from 21 to 41 passes.
            EXPECT_GT(raw16(d.second, 0), v);
            EXPECT_LE(raw16(d.second, 0), 2 * v + 1);
            break;
        case SENSOR_CO2:
            EXPECT_TRUE(v >= 400 && v <= 2000) << v;
            break;
        case SENSOR_CO:
            EXPECT_TRUE(v >= 0 && v <= 50) << v;
            break;
        case SENSOR_O3:
            EXPECT_TRUE(v >= 0 && v <= 12) << v;
            break;
        case SENSOR_TVOC:
            EXPECT_TRUE(v >= 50 && v <= 1000) << v;
            break;
        case SENSOR_TH:
            // From here v is the converted temperature, so that is what goes into values for TH
            // and what the step check below compares, not the raw number.
            v = th_temperature(raw16(d.first, 0));
            EXPECT_TRUE(v >= 2000 && v <= 2600) << v;
            EXPECT_TRUE(th_humidity(raw16(d.first, 2)) >= 3000 &&
                        th_humidity(raw16(d.first, 2)) <= 6000);
            break;
        }
        values[kind].push_back(v);
    }
    // A room drifts: values change, but only a little from one reading to the next.
    auto co2 = values[SENSOR_CO2];
    // Different extremes show that the series moves at all; the loop below then limits each single
    // step to 100.
    EXPECT_NE(*std::min_element(co2.begin(), co2.end()), *std::max_element(co2.begin(), co2.end()));
    for (std::size_t i = 1; i < co2.size(); ++i) {
        EXPECT_LE(std::abs(co2[i] - co2[i - 1]), 100);
    }
    auto temp = values[SENSOR_TH];
    for (std::size_t i = 1; i < temp.size(); ++i) {
        EXPECT_LE(std::abs(temp[i] - temp[i - 1]), 50);
    }
}

// Three runs, each started afresh. The first two must agree delivery by delivery. The third
// monitors CO2 alone, and its ten readings must equal the ten CO2 readings picked out of the first
// run's 70, so one kind's values may not depend on how many others are delivered between them.
TEST_F(DefaultDevice, ReadingsRepeatForTheSameSeedWhateverElseIsMonitored) {
    open();
    std::vector<delivery> first = monitor_for(all_kinds, 7 * 10);
    std::vector<delivery> again = monitor_for(all_kinds, 7 * 10);
    std::vector<delivery> co2_only = monitor_for(SENSOR_CO2, 10);
    ASSERT_EQ(first.size(), again.size());
    std::vector<std::string> co2_first;
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(describe(first[i]), describe(again[i]));
        if (first[i].name == SENSOR_CO2) {
            co2_first.push_back(describe(first[i]));
        }
    }
    std::vector<std::string> co2_alone;
    for (const delivery &d : co2_only) {
        co2_alone.push_back(describe(d));
    }
    EXPECT_EQ(co2_first, co2_alone);
}

TEST_F(DefaultDevice, ReportsAnErrorForEachMonitoredKindThatIsNotAttached) {
    open();
    // One attached kind and two that are not, the last being the highest bit of the mask. Six
    // deliveries are two rounds of three, again in ascending bit order.
    std::vector<delivery> got = monitor_for(SENSOR_HCHO | unknown_kind | 0x80000000u, 6);
    ASSERT_EQ(got.size(), 6u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        const uint32_t order[] = {SENSOR_HCHO, unknown_kind, 0x80000000u};
        EXPECT_EQ(got[i].name, order[i % 3]);
        if (got[i].name == SENSOR_HCHO) {
            EXPECT_EQ(got[i].error_code, 0);
        } else {
            // A fresh delivery with just the code and the kind copied in: comparing the
            // descriptions shows that an error report brings no data along with it.
            delivery zeroed;
            zeroed.error_code = got[i].error_code;
            zeroed.name = got[i].name;
            EXPECT_EQ(describe(got[i]), describe(zeroed));
            EXPECT_NE(got[i].error_code, 0);
        }
    }
}

// One row of the table below: whether the device is opened first, the call to make and the status
// it must return.
struct bad_call {
    const char *name;
    bool open_first;
    std::function<int32_t()> call;
    int32_t expected;
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const bad_call &c, std::ostream *out) {
    *out << c.name;
}

// A valid callback for starts that must fail for another reason, or whose deliveries do not
// matter; it records nothing.
void no_callback(int32_t, uint32_t, SensorReading *) {}

class BadCall : public DefaultDevice, public testing::WithParamInterface<bad_call> {};

// Output records are filled with a pattern that a bad call must leave alone.
char version_buffer[TARQ_VERSION_SIZE];
// These records are globals so that the table's lambdas, which capture nothing, can pass their
// addresses.
uint32_t query_result;
SensorDesc desc_record;

// Sets the kind and leaves the pattern in the other fields, so that the test can still see whether
// the call wrote to them.
SensorDesc *desc_of(uint32_t kind) {
    desc_record.kind = kind;
    return &desc_record;
}

// Makes a start request with the usual flag of 1, so that a row of the table varies the interval,
// the mask or the callback alone.
int32_t start_with(int32_t interval, uint32_t mask, TARQDataCallback callback) {
    MonitorParam param = monitor_param(interval, mask, callback);
    return TARQInit(1, &param);
}

// Fills the output records, makes the call and compares them with the pattern. The final start
// then probes the device's state: it gives 0 for rows that opened the device, where a monitoring
// run left behind would give -3, and -1 for the rest, where a call that had opened the device
// would show.
TEST_P(BadCall, FailsWithItsStatusAndChangesNothing) {
    const bad_call &c = GetParam();
    if (c.open_first) {
        open();
    }
    std::memset(version_buffer, 0x55, sizeof version_buffer);
    query_result = 0x55555555;
    std::memset(&desc_record, 0x55, sizeof desc_record);
    const SensorDesc pattern = desc_record;
    EXPECT_EQ(c.call(), c.expected);
    // Compares length as well as content, so this also requires TARQ_VERSION_SIZE to be 16.
    EXPECT_EQ(std::string(version_buffer, sizeof version_buffer), std::string(16, '\x55'));
    EXPECT_EQ(query_result, 0x55555555u);
    // Compared from pid onwards: the four bytes before it are the kind, which desc_of changes on
    // purpose.
    EXPECT_EQ(std::memcmp(desc_record.pid, pattern.pid, sizeof desc_record - 4), 0);
    // Nothing started: a good start now succeeds exactly when the device is open.
    EXPECT_EQ(start_with(1000, SENSOR_CO2, no_callback), c.open_first ? 0 : -1);
}

// A new row should have one thing wrong, or its status could come from another check. The rows
// with false run on a closed device and expect -1, except the debug level, whose argument is
// refused with -2 without a device being open. In the info rows, 0 and 0x03 are not a single bit
// and give -2, while unknown_kind is a single bit that is not attached and gives -4.
INSTANTIATE_TEST_SUITE_P(
    Table, BadCall,
    testing::Values(
        bad_call{"NegativeDebugLevel", false, [] { return TARQDebugLevel(-1); }, -2},
        bad_call{"OpenTwice", true, [] { return TARQOpenDevice(); }, -3},
        bad_call{"VersionNull", true, [] { return TARQShowVer(nullptr); }, -2},
        bad_call{"VersionClosed", false, [] { return TARQShowVer(version_buffer); }, -1},
        bad_call{"QueryNull", true, [] { return TARQQuery(nullptr); }, -2},
        bad_call{"QueryClosed", false, [] { return TARQQuery(&query_result); }, -1},
        bad_call{"InfoNull", true, [] { return TARQSensorInfo(nullptr); }, -2},
        bad_call{"InfoClosed", false, [] { return TARQSensorInfo(desc_of(SENSOR_CO2)); }, -1},
        bad_call{"InfoNoKind", true, [] { return TARQSensorInfo(desc_of(0)); }, -2},
        bad_call{"InfoTwoKinds", true, [] { return TARQSensorInfo(desc_of(0x03)); }, -2},
        bad_call{"InfoNotAttached", true, [] { return TARQSensorInfo(desc_of(unknown_kind)); }, -4},
        bad_call{"StartNull", true, [] { return TARQInit(1, nullptr); }, -2},
        bad_call{"StartBadFlag", true,
                 [] {
                     // Everything but the flag is good here, so the -2 can come from nothing else.
                     MonitorParam p = monitor_param(10, SENSOR_CO2, no_callback);
                     return TARQInit(2, &p);
                 },
                 -2},
        bad_call{"StartZeroInterval", true, [] { return start_with(0, 0x04, no_callback); }, -2},
        bad_call{"StartNegativeInterval", true, [] { return start_with(-5, 0x04, no_callback); },
                 -2},
        bad_call{"StartNoMask", true, [] { return start_with(10, 0, no_callback); }, -2},
        bad_call{"StartNoCallback", true, [] { return start_with(10, 0x04, nullptr); }, -2},
        bad_call{"StartClosed", false, [] { return start_with(10, 0x04, no_callback); }, -1}),
    [](const testing::TestParamInfo<bad_call> &row) { return std::string(row.param.name); });

TEST_F(DefaultDevice, SecondStartWhileMonitoringFailsAndKeepsTheFirst) {
    open();
    MonitorParam param = monitor_param(2, SENSOR_CO2);
    ASSERT_EQ(TARQInit(1, &param), 0);
    // The refused start asks for a different kind, so any reading that it caused would show up by
    // name below.
    EXPECT_EQ(start_with(2, SENSOR_HCHO, no_callback), -3);
    // Cleared after the refused start, so that the three deliveries waited for prove that the
    // first monitoring still runs.
    clear_deliveries();
    ASSERT_TRUE(wait_for_deliveries(3));
    for (const delivery &d : deliveries()) {
        EXPECT_EQ(d.name, SENSOR_CO2);
    }
}

TEST_F(DefaultDevice, DebugLinesGoToStandardErrorOnePerCall) {
    // Has to come before the level is raised, since the call that raises it already writes a line.
    stderr_capture capture;
    EXPECT_EQ(TARQDebugLevel(2), 0);
    open();
    char version[TARQ_VERSION_SIZE] = {};
    TARQShowVer(version);
    uint32_t mask = 0;
    TARQQuery(&mask);
    TARQSensorInfo(desc_of(SENSOR_TH));
    TARQSensorInfo(desc_of(unknown_kind));
    MonitorParam param = monitor_param(5, SENSOR_HCHO | unknown_kind);
    TARQInit(1, &param);
    EXPECT_TRUE(wait_for_deliveries(4));
    TARQInit(0, nullptr);
    // Counted after the stop, when no further delivery can change the number that the debug lines
    // are compared with.
    std::size_t delivered = delivery_count();
    TARQCloseDevice();
    TARQDebugLevel(0);
    TARQOpenDevice(); // level 0: silent
    TARQCloseDevice();
    std::string text = capture.finish();

    std::istringstream lines(text);
    std::string line;
    std::string calls;
    std::size_t readings = 0;
    std::size_t reports = 0;
    // How many readings and reports arrive depends on timing, so their lines are counted. What
    // remains is the lines of the calls, whose text and order are fixed and can be compared whole.
    while (std::getline(lines, line)) {
        if (line == "tarqsim: reading 0x01") {
            ++readings;
        } else if (line == "tarqsim: error report " TARQ_UNKNOWN_KIND_HEX " code -4") {
            ++reports;
        } else {
            calls += line + "\n";
        }
    }
    // One debug line per callback: the two counts together must equal what the recorder received.
    EXPECT_EQ(readings + reports, delivered);
    // The mask of the start is 0x01 | 0x40000000, printed as 0x40000001. The two totals in the
    // "monitoring stopped" line must match the lines counted above. The list ends with the close
    // at level 2: neither the return to level 0 nor the open and close after it may leave a line.
    EXPECT_EQ(calls, "tarqsim: TARQDebugLevel(2) = 0\n"
                     "tarqsim: TARQOpenDevice() = 0\n"
                     "tarqsim: TARQShowVer() = 0\n"
                     "tarqsim: TARQQuery() = 0 (mask 0x7F)\n"
                     "tarqsim: TARQSensorInfo(0x40) = 0\n"
                     "tarqsim: TARQSensorInfo(" TARQ_UNKNOWN_KIND_HEX ") = -4\n"
                     "tarqsim: TARQInit(1) = 0 (interval 5, mask " +
                         mask_text(SENSOR_HCHO | unknown_kind) +
                         ")\n"
                         "tarqsim: monitoring stopped: " +
                         std::to_string(readings) + " readings, " + std::to_string(reports) +
                         " error reports delivered\n"
                         "tarqsim: TARQInit(0) = 0\n"
                         "tarqsim: TARQCloseDevice() = 0\n");
}
