// The device's id from its serial numbers: pinned, since a change of it is
// a new device for every consumer of the discovery configs.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "device_id.h"
#include "sensor_kinds.h"

namespace {

identity_row identity(const sensor_kind &kind, int32_t status, const char *sn) {
    identity_row row{kind, status, {}};
    row.desc.kind = kind.kind;
    std::memcpy(row.desc.sn, sn, std::strlen(sn));
    return row;
}

const sensor_kind &kind_of(uint32_t bit) {
    return *find_kind(bit);
}

struct pinned_case {
    const char *name;
    uint32_t kind;
    const char *sn;
    const char *id; // twelve hex digits: 48 bits of the hash
};

// Chosen so that the top four bits of some are set: a shorter mask, or a
// hash of other text, gives other ids.
const pinned_case pinned_cases[] = {
    {"hcho", SENSOR_HCHO, "HC2301A0001", "f36d97141d54"},
    {"co2", SENSOR_CO2, "CD2211C0093", "c515c2626499"},
    {"th_raw_bytes", SENSOR_TH, "\x5A\x31\x0C\x7E", "5bc80c6ae2fc"},
    {"pm_leading_zero", SENSOR_PM, "PM2302B0417", "0fbae204362c"},
};

class PinnedDeviceId : public testing::TestWithParam<pinned_case> {};

TEST_P(PinnedDeviceId, IsTheSameForTheSameSerial) {
    device_facts facts;
    facts.identities = {identity(kind_of(GetParam().kind), 0, GetParam().sn)};
    EXPECT_EQ(derive_device_id(facts), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Table, PinnedDeviceId, testing::ValuesIn(pinned_cases),
                         [](const testing::TestParamInfo<pinned_case> &row) {
                             return std::string(row.param.name);
                         });

TEST(DeviceId, NoneWithoutASerialRead) {
    device_facts facts;
    EXPECT_EQ(derive_device_id(facts), "");
    facts.identities = {identity(kind_of(SENSOR_CO), -20, "")};
    EXPECT_EQ(derive_device_id(facts), "");
}

// One module, its seven sensors as the default simulated device has them.
const char *const module_serials[] = {"HC2301A0001",     "PM2302B0417", "CD2211C0093",
                                      "CO2304D0250",     "OZ2305E0031", "VC2209F0188",
                                      "\x5A\x31\x0C\x7E"};
// Indexed like the kinds table: a kind added there needs its serial here.
static_assert(std::size(module_serials) == std::size(sensor_kinds));

struct setup_case {
    const char *name;
    uint32_t failed;  // kinds whose identity query failed
    int32_t status;   // with this status
    uint32_t present; // found by the scan or monitored
    const char *id;   // empty: none can be had
};

constexpr uint32_t all_kinds = [] {
    uint32_t mask = 0;
    for (const sensor_kind &kind : sensor_kinds) {
        mask |= kind.kind;
    }
    return mask;
}();
constexpr int32_t not_attached = -4; // the stand-in library's code, tarq-device(5)

const setup_case setup_cases[] = {
    {"every_sensor", 0, 0, all_kinds, "f36d97141d54"},
    {"only_co2_and_th_monitored", 0, 0, SENSOR_CO2 | SENSOR_TH, "f36d97141d54"},
    {"co_query_failed", SENSOR_CO, -20, all_kinds, "f36d97141d54"},
    {"co_query_failed_only_co_monitored", SENSOR_CO, -20, SENSOR_CO, "f36d97141d54"},
    {"hcho_not_attached", SENSOR_HCHO, not_attached, all_kinds & ~SENSOR_HCHO, "0fbae204362c"},
    {"hcho_not_attached_only_co2_and_th_monitored", SENSOR_HCHO, not_attached,
     SENSOR_CO2 | SENSOR_TH, "0fbae204362c"},
    {"hcho_attached_and_its_query_failed", SENSOR_HCHO, -20, all_kinds, ""},
    // Not monitored, but a failure is no word that it is absent.
    {"hcho_query_failed_only_co2_and_th_monitored", SENSOR_HCHO, -20, SENSOR_CO2 | SENSOR_TH, ""},
    {"hcho_query_failed_not_found_by_the_scan", SENSOR_HCHO, -7, all_kinds & ~SENSOR_HCHO, ""},
    {"every_query_failed", all_kinds, -20, 0, ""},
};

class DeviceIdOfOneModule : public testing::TestWithParam<setup_case> {};

TEST_P(DeviceIdOfOneModule, FollowsTheFirstSensorWhateverTheSetup) {
    std::vector<identity_row> rows;
    for (std::size_t i = 0; i < std::size(sensor_kinds); ++i) {
        const sensor_kind &kind = sensor_kinds[i];
        const bool failed = (GetParam().failed & kind.kind) != 0;
        rows.push_back(
            identity(kind, failed ? GetParam().status : 0, failed ? "" : module_serials[i]));
    }
    EXPECT_EQ(derive_device_id(rows, GetParam().present), GetParam().id);
    if (*GetParam().id == '\0') {
        EXPECT_FALSE(why_no_device_id(rows, GetParam().present).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceIdOfOneModule, testing::ValuesIn(setup_cases),
                         [](const testing::TestParamInfo<setup_case> &row) {
                             return std::string(row.param.name);
                         });

TEST(DeviceId, NamesTheQueryThatFailed) {
    std::vector<identity_row> rows = {identity(kind_of(SENSOR_HCHO), -20, ""),
                                      identity(kind_of(SENSOR_PM), 0, "PM2302B0417")};
    EXPECT_EQ(why_no_device_id(rows, SENSOR_HCHO | SENSOR_PM),
              "the identity query of HCHO failed (status -20)");
    // Also when HCHO is neither monitored nor found by a scan.
    EXPECT_EQ(why_no_device_id(rows, SENSOR_PM), "the identity query of HCHO failed (status -20)");
}

} // namespace
