// The link's waits between attempts at a broker that is not there.
#include <gtest/gtest.h>

#include <vector>

#include "retry_delay.h"

namespace {

TEST(RetryDelay, doubles_from_one_second_up_to_its_cap) {
    std::vector<long> delays;
    std::chrono::seconds delay = first_retry_delay;
    for (int attempt = 0; attempt < 9; ++attempt) {
        delays.push_back(static_cast<long>(delay.count()));
        delay = next_retry_delay(delay);
    }
    EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30, 30}));
}

} // namespace
