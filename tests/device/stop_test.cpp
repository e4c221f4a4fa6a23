// The shutdown sequence entered from two threads at once (Ctrl+C's and
// main's): one runs it whole before the other starts.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "capture_stdout.h"
#include "fake_tarq.h"
#include "main/stop.h"

namespace {

TEST(EndTarq, TwoShutdownsAtOnceRunOneAfterTheOther) {
    fake_tarq::script script;
    script.first_stop_waits_for_second = true;
    fake_tarq::load(script);
    const std::string out = test_support::capture_stdout([] {
        std::thread first([] { end_tarq(STOP_FROM_MAIN); });
        std::thread second([] { end_tarq(STOP_FROM_MAIN); });
        first.join();
        second.join();
    });
    EXPECT_EQ(out, "\nExit the program ...\n\nExit the program ...\n");
    EXPECT_EQ(fake_tarq::seen().calls,
              (std::vector<std::string>{"TARQInit(0, NULL)", "TARQCloseDevice()",
                                        "TARQInit(0, NULL)", "TARQCloseDevice()"}));
    EXPECT_FALSE(isRunning);
}

} // namespace
