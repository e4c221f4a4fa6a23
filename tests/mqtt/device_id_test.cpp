// The device's id from its serial numbers: pinned, since a change of it is
// a new device for every consumer of the discovery configs.
#include <gtest/gtest.h>

#include <cstring>

#include "device_id.h"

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

TEST_P(PinnedDeviceId, is_the_same_for_the_same_serial) {
    device_facts facts;
    facts.identities = {identity(kind_of(GetParam().kind), 0, GetParam().sn)};
    EXPECT_EQ(derive_device_id(facts), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Table, PinnedDeviceId, testing::ValuesIn(pinned_cases),
                         [](const testing::TestParamInfo<pinned_case> &row) {
                             return std::string(row.param.name);
                         });

TEST(DeviceId, none_without_a_serial_read) {
    device_facts facts;
    EXPECT_EQ(derive_device_id(facts), "");
    facts.identities = {identity(kind_of(SENSOR_CO), -20, "")};
    EXPECT_EQ(derive_device_id(facts), "");
}

} // namespace
