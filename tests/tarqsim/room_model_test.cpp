// The room's arithmetic: the PRNG, the drift bounds and the TH encoding.
#include <gtest/gtest.h>

#include <sensorlib/tarq.h>

#include "room_model.h"

using namespace tarqsim;

TEST(RoomModel, Splitmix64GivesTheReferenceSequence) {
    splitmix64 rng(0);
    EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ull);
}

TEST(RoomModel, ThEncodingDecodesToExactlyTheSimulatedValue) {
    // Every value the room can produce, through the program's conversions.
    for (int32_t t = 2000; t <= 2600; ++t) {
        uint16_t raw = encode_temperature(t);
        // Decoding truncates, so the encoder has to pick a raw value at or above the exact one:
        // for 20.00 degrees that is 24341.57, and 24342 decodes to 2000 while 24341 gives 1999.
        ASSERT_EQ(raw * 17500 / 65535 - 4500, t);
    }
    for (int32_t h = 3000; h <= 6000; ++h) {
        uint16_t raw = encode_humidity(h);
        ASSERT_EQ(raw * 12500 / 65535 - 600, h);
    }
}

TEST(RoomModel, LongRunsStayInTheirRanges) {
    // The state carries over from step to step, so 20000 steps on one room give the drift time to
    // reach its bounds.
    room_model room(1);
    for (int i = 0; i < 20000; ++i) {
        raw_pair pm = room.next(SENSOR_PM);
        ASSERT_GE(pm.first, 20);
        ASSERT_LE(pm.first, 450);
        ASSERT_GT(pm.second, pm.first);
        raw_pair co2 = room.next(SENSOR_CO2);
        ASSERT_GE(co2.first, 400);
        ASSERT_LE(co2.first, 2000);
        raw_pair th = room.next(SENSOR_TH);
        int32_t t = th.first * 17500 / 65535 - 4500;
        int32_t h = th.second * 12500 / 65535 - 600;
        ASSERT_TRUE(t >= 2000 && t <= 2600) << t;
        ASSERT_TRUE(h >= 3000 && h <= 6000) << h;
    }
}

TEST(RoomModel, SeedsSelectTheSequence) {
    room_model a(7);
    room_model b(7);
    room_model c(8);
    bool differs = false;
    for (int i = 0; i < 20; ++i) {
        uint16_t va = a.next(SENSOR_CO2).first;
        ASSERT_EQ(va, b.next(SENSOR_CO2).first);
        // A single equal value may be chance, so one difference in twenty is enough. Once differs
        // is set, the || skips c.next and c stays behind, which no longer matters.
        differs = differs || va != c.next(SENSOR_CO2).first;
    }
    EXPECT_TRUE(differs);
}
