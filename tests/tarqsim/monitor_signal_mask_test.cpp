// Where signals exist, the library's thread must never run the program's
// signal handling: every signal is blocked on it, and the caller's own mask
// is left as it was.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>

#include <sensorlib/tarq.h>

#include "failing_thread_starts_posix.h"
#include "reading_recorder.h"

namespace {

std::atomic<int> sigint_blocked{-1};
std::atomic<int> sigterm_blocked{-1};

void mask_callback(int32_t, uint32_t, SensorReading *reading) {
    sigset_t set;
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    sigint_blocked = sigismember(&set, SIGINT);
    sigterm_blocked = sigismember(&set, SIGTERM);
    record_delivery(0, 0, reading);
}

TEST(MonitorSignalMask, CallbackThreadBlocksSignalsAndTheCallersMaskStays) {
    clear_deliveries();
    ASSERT_EQ(TARQOpenDevice(), 0);
    MonitorParam param = monitor_param(2, SENSOR_CO2, mask_callback);
    ASSERT_EQ(TARQInit(1, &param), 0);
    ASSERT_TRUE(wait_for_deliveries(1));
    EXPECT_EQ(sigint_blocked, 1);
    EXPECT_EQ(sigterm_blocked, 1);
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_EQ(sigismember(&mine, SIGINT), 0);
    TARQInit(0, nullptr);
    TARQCloseDevice();
}

TEST(MonitorSignalMask, AThreadStartThatFailsLeavesTheCallersMaskAsItWas) {
    ASSERT_EQ(TARQOpenDevice(), 0);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr); // a mask of the caller's own
    const unsigned long long before = current_signal_mask();
    int32_t status = 0;
    {
        failing_thread_starts failing;
        MonitorParam param = monitor_param(2, SENSOR_CO2, mask_callback);
        status = TARQInit(1, &param);
    }
    EXPECT_EQ(status, -6); // the monitor thread could not be started
    EXPECT_EQ(current_signal_mask(), before);
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    TARQInit(0, nullptr);
    TARQCloseDevice();
}

} // namespace
