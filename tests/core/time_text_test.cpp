// Wall-clock time as the programs' documents write it.
#include <gtest/gtest.h>

#include <chrono>

#include "time_text.h"

namespace {

TEST(TimeText, IsoTimeInUtcWithMilliseconds) {
    EXPECT_EQ(iso_time(wall_time{}), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(iso_time(wall_time(std::chrono::milliseconds(951782400999))),
              "2000-02-29T00:00:00.999Z");
}

} // namespace
