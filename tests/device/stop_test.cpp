// The shutdown sequence entered from two threads at once (Ctrl+C's and
// main's): one runs it whole before the other starts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Once a Ctrl+C has begun the shutdown that ends the process, main's own end
// waits for that end: it runs no second shutdown, also once it is let in.
// Here the Ctrl+C's shutdown is held in its stop for a second, with main's
// end waiting for it; the stops are counted as the process exits.
TEST(EndTarqDeathTest, MainWaitsForTheEndOnceCtrlCIsEndingTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            fake_tarq::script script;
            script.first_stop_waits_for_second = true;
            fake_tarq::load(script);
            std::thread ctrl_c([] { end_tarq(STOP_CTRL_C); });
            while (fake_tarq::stops_so_far() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::atexit([] {
                // Time for a second shutdown to show, had main's end run one.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                std::fprintf(stderr, "stops at exit: %d\n", fake_tarq::stops_so_far());
            });
            std::thread main_end([] { end_tarq(STOP_FROM_MAIN); });
            main_end.join(); // does not return: the Ctrl+C's shutdown exits 0
        },
        testing::ExitedWithCode(0), "stops at exit: 1\n");
}

} // namespace
