// Starting and stopping monitoring: promptness, callbacks in flight, every
// state, concurrent callers and copied records.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sensorlib/tarq.h>

#include "open_device_test.h"
#include "reading_recorder.h"

using namespace std::chrono_literals;

namespace {

class MonitorLifecycle : public open_device_test {};

// Runs fn on a thread of its own and waits for it at most limit; a hung
// call fails the test instead of hanging it (the thread is left behind).
bool finishes_within(std::function<void()> fn, std::chrono::milliseconds limit) {
    struct shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto s = std::make_shared<shared>();
    std::thread([s, fn] {
        fn();
        std::lock_guard<std::mutex> lock(s->m);
        s->done = true;
        s->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(s->m);
    return s->cv.wait_for(lock, limit, [&] { return s->done; });
}

// A callback that holds still until the test lets it go.
struct gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
} blocker;

void blocking_callback(int32_t, uint32_t, SensorReading *) {
    std::unique_lock<std::mutex> lock(blocker.m);
    ++blocker.calls;
    blocker.entered = true;
    blocker.cv.notify_all();
    blocker.cv.wait_for(lock, 5s, [] { return blocker.released; });
    blocker.finished = true;
}

} // namespace

TEST_F(MonitorLifecycle, StopReturnsPromptlyWhateverTheInterval) {
    MonitorParam param = monitor_param(60000, SENSOR_CO2);
    ASSERT_EQ(TARQInit(1, &param), 0);
    std::this_thread::sleep_for(20ms); // let the thread settle into its wait
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(finishes_within([] { TARQInit(0, nullptr); }, 10s));
    // A bound that only a sleep through the interval misses.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(delivery_count(), 0u);
}

TEST_F(MonitorLifecycle, StopWaitsForTheCallbackInFlightAndNoneFollows) {
    blocker.entered = blocker.released = false;
    blocker.calls = 0;
    blocker.finished = false;
    MonitorParam param = monitor_param(2, 0x7F, blocking_callback);
    ASSERT_EQ(TARQInit(1, &param), 0);
    {
        std::unique_lock<std::mutex> lock(blocker.m);
        ASSERT_TRUE(blocker.cv.wait_for(lock, 5s, [] { return blocker.entered; }));
    }
    std::atomic<bool> stop_returned{false};
    std::atomic<bool> finished_when_stopped{false};
    std::thread stopper([&] {
        TARQInit(0, nullptr);
        finished_when_stopped = blocker.finished.load();
        stop_returned = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(stop_returned) << "stop returned while a callback was still running";
    {
        std::lock_guard<std::mutex> lock(blocker.m);
        blocker.released = true;
        blocker.cv.notify_all();
    }
    stopper.join(); // bounded: the callback gives up waiting after 5 s
    EXPECT_TRUE(finished_when_stopped);
    int calls = blocker.calls;
    std::this_thread::sleep_for(30ms); // fifteen intervals
    EXPECT_EQ(blocker.calls, calls);
}

TEST_F(MonitorLifecycle, StopAndCloseAreHarmlessInEveryStateAndRepeatable) {
    uint32_t mask = 0;
    // Open, not monitoring: stop leaves the device open.
    EXPECT_EQ(TARQInit(0, nullptr), 0);
    EXPECT_EQ(TARQInit(0, nullptr), 0);
    EXPECT_EQ(TARQQuery(&mask), 0);
    // Monitoring: close stops it first.
    MonitorParam param = monitor_param(2, SENSOR_CO2);
    ASSERT_EQ(TARQInit(1, &param), 0);
    ASSERT_TRUE(wait_for_deliveries(2));
    EXPECT_EQ(TARQCloseDevice(), 0);
    std::size_t after_close = delivery_count();
    EXPECT_EQ(TARQQuery(&mask), -1);
    // Closed: stop and close, any number of times.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(TARQInit(0, nullptr), 0);
        EXPECT_EQ(TARQCloseDevice(), 0);
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(delivery_count(), after_close);
    // And the device comes back as new.
    ASSERT_EQ(TARQOpenDevice(), 0);
    ASSERT_EQ(TARQInit(1, &param), 0);
    EXPECT_TRUE(wait_for_deliveries(after_close + 2));
}

TEST_F(MonitorLifecycle, ConcurrentStopsAndClosesWhileCallbacksRun) {
    for (int round = 0; round < 20; ++round) {
        TARQOpenDevice();
        MonitorParam param = monitor_param(1, 0xFF);
        ASSERT_EQ(TARQInit(1, &param), 0);
        ASSERT_TRUE(wait_for_deliveries(delivery_count() + 3));
        bool done = finishes_within(
            [] {
                std::thread a([] { TARQInit(0, nullptr); });
                std::thread b([] { TARQCloseDevice(); });
                std::thread c([] {
                    TARQInit(0, nullptr);
                    TARQCloseDevice();
                });
                a.join();
                b.join();
                c.join();
            },
            10s);
        ASSERT_TRUE(done) << "stop or close hung in round " << round;
        std::size_t count = delivery_count();
        std::this_thread::sleep_for(5ms);
        ASSERT_EQ(delivery_count(), count) << "callback after every stop returned";
    }
}

namespace {

std::atomic<int> wrong_callback_calls{0};

void wrong_callback(int32_t, uint32_t, SensorReading *) {
    ++wrong_callback_calls;
}

} // namespace

TEST_F(MonitorLifecycle, KeepsNoPointerToTheMonitorParam) {
    wrong_callback_calls = 0;
    auto param = std::make_unique<MonitorParam>(monitor_param(2, SENSOR_TVOC));
    ASSERT_EQ(TARQInit(1, param.get()), 0);
    *param = monitor_param(1, SENSOR_HCHO, wrong_callback);
    param.reset();
    ASSERT_TRUE(wait_for_deliveries(5));
    EXPECT_EQ(wrong_callback_calls, 0);
    for (const delivery &d : deliveries()) {
        EXPECT_EQ(d.name, SENSOR_TVOC);
    }
}

namespace {

std::atomic<int> inner_calls{0};
std::atomic<int32_t> inner_stop_status{1};

void stopping_callback(int32_t, uint32_t, SensorReading *) {
    if (++inner_calls == 1) {
        inner_stop_status = TARQInit(0, nullptr);
    }
}

} // namespace

TEST_F(MonitorLifecycle, StopFromInsideTheCallbackEndsMonitoringWithoutDeadlock) {
    inner_calls = 0;
    inner_stop_status = 1;
    MonitorParam param = monitor_param(2, 0x7F, stopping_callback);
    ASSERT_EQ(TARQInit(1, &param), 0);
    for (int i = 0; i < 250 && inner_calls == 0; ++i) {
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(inner_calls, 1);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(inner_calls, 1) << "callbacks went on after stop";
    EXPECT_EQ(inner_stop_status, 0);
    EXPECT_TRUE(finishes_within([] { TARQCloseDevice(); }, 5s));
}

namespace {

// A callback that takes 30 ms of every 50 ms interval, noting when each
// reading came.
std::mutex slow_mutex;
std::vector<std::chrono::steady_clock::time_point> slow_times;

void slow_callback(int32_t, uint32_t, SensorReading *) {
    {
        std::lock_guard<std::mutex> lock(slow_mutex);
        slow_times.push_back(std::chrono::steady_clock::now());
    }
    std::this_thread::sleep_for(30ms);
}

std::size_t slow_count() {
    std::lock_guard<std::mutex> lock(slow_mutex);
    return slow_times.size();
}

} // namespace

// Readings keep to an absolute schedule: a slow callback does not push the
// later ones back. The tenth reading is due 500 ms after the start; a
// schedule counted from each callback's end would bring it at 800 ms.
TEST_F(MonitorLifecycle, ASlowCallbackDoesNotPushLaterReadingsBack) {
    MonitorParam param = monitor_param(50, SENSOR_CO2, slow_callback);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(TARQInit(1, &param), 0);
    for (int tries = 0; tries < 400 && slow_count() < 10; ++tries) {
        std::this_thread::sleep_for(5ms);
    }
    TARQInit(0, nullptr);
    std::lock_guard<std::mutex> lock(slow_mutex);
    ASSERT_GE(slow_times.size(), 10u);
    const auto tenth =
        std::chrono::duration_cast<std::chrono::milliseconds>(slow_times[9] - started);
    EXPECT_GE(tenth.count(), 500);
    EXPECT_LT(tenth.count(), 700) << "the schedule counts from each callback's end";
}
