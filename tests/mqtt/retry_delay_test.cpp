// The link's waits between attempts at a broker that is not there.
#include <gtest/gtest.h>

#include <vector>

#include "retry_delay.h"

namespace {

TEST(BridgeRetryDelay, DoublesFromOneSecondUpToItsCap) {
    std::vector<long> delays;
    std::chrono::seconds delay = first_retry_delay;
    for (int attempt = 0; attempt < 9; ++attempt) {
        delays.push_back(static_cast<long>(delay.count()));
        delay = next_retry_delay(delay);
    }
    EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30, 30}));
}

} // namespace

namespace {

TEST(BridgeSessionTakeover, SaidOnceAtTheSecondShortSessionInARow) {
    using std::chrono::seconds;
    session_takeover_watch watch;
    const struct {
        seconds lasted;
        bool said;
    } steps[] = {
        {seconds(1), false},                       // one short session: a broker restart, say
        {seconds(1), true},                        // two in a row: taken over
        {seconds(2), false},                       // said once per streak
        {seconds(60), false}, {seconds(9), false}, // a new streak
        {seconds(3), true},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(watch.lost_after(step.lasted), step.said) << step.lasted.count();
    }
}

// A streak of short sessions waits longer each time, as for a broker that
// is down; a session that lasted starts again from the first delay.
TEST(BridgeSessionTakeover, AStreakOfShortSessionsBacksOff) {
    using std::chrono::seconds;
    session_takeover_watch watch;
    std::vector<long> delays;
    for (const seconds lasted :
         {seconds(60), seconds(1), seconds(1), seconds(1), seconds(2), seconds(1), seconds(1),
          seconds(1), seconds(1), seconds(60), seconds(1)}) {
        watch.lost_after(lasted);
        delays.push_back(static_cast<long>(watch.delay().count()));
    }
    EXPECT_EQ(delays, (std::vector<long>{1, 1, 2, 4, 8, 16, 30, 30, 30, 1, 1}));
}

} // namespace
