// A stop must not use the allocator, on any thread. On a thread that has not
// used it yet (a program's signal thread that stops the device, or the
// monitor thread as it ends) the C library sets up a whole arena for it right
// then, on the way from Ctrl+C to the program's exit. Every operator new and
// delete of the process is counted here, the library's included.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include <sensorlib/tarq.h>

#include "open_device_test.h"
#include "reading_recorder.h"

namespace {

std::atomic<long> allocator_calls{0};
// Threads that have used the allocator: the first use is the costly one.
std::atomic<long> first_uses{0};
thread_local bool used_allocator = false;

void count_call() {
    ++allocator_calls;
    if (!used_allocator) {
        used_allocator = true;
        ++first_uses;
    }
}

void *counted_allocation(std::size_t size) {
    count_call();
    if (void *p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void counted_free(void *p) noexcept {
    count_call();
    std::free(p);
}

} // namespace

void *operator new(std::size_t size) {
    return counted_allocation(size);
}

void *operator new[](std::size_t size) {
    return counted_allocation(size);
}

void operator delete(void *p) noexcept {
    counted_free(p);
}

void operator delete(void *p, std::size_t) noexcept {
    counted_free(p);
}

void operator delete[](void *p) noexcept {
    counted_free(p);
}

void operator delete[](void *p, std::size_t) noexcept {
    counted_free(p);
}

namespace {

using namespace std::chrono_literals;

class StopAllocation : public open_device_test {};

TEST_F(StopAllocation, CountsTheLibrarysAllocations) {
    // Without this the tests below could pass by counting nothing at all.
    const long before = allocator_calls.load();
    MonitorParam param = monitor_param(60000, SENSOR_CO2);
    ASSERT_EQ(TARQInit(1, &param), 0);
    EXPECT_GT(allocator_calls.load(), before);
}

TEST_F(StopAllocation, StopAndCloseAllocateAndFreeNothing) {
    MonitorParam param = monitor_param(60000, SENSOR_CO2);
    ASSERT_EQ(TARQInit(1, &param), 0);
    std::this_thread::sleep_for(20ms); // let the thread settle into its wait
    const long before = allocator_calls.load();
    // Returns once the monitor thread has ended, whatever it did on its way out.
    TARQInit(0, nullptr);
    TARQCloseDevice();
    EXPECT_EQ(allocator_calls.load() - before, 0);
}

// Counts and nothing else: the recorder's callback allocates.
std::atomic<int> counted{0};
void count_only(int32_t, uint32_t, SensorReading *) {
    ++counted;
}

TEST_F(StopAllocation, AStopAfterReadingsGivesNoThreadItsFirstAllocation) {
    counted = 0;
    MonitorParam param = monitor_param(2, SENSOR_CO2 | SENSOR_PM, count_only);
    ASSERT_EQ(TARQInit(1, &param), 0);
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (counted < 6 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(counted, 6);
    // The monitor thread has allocated for its readings by now and may free
    // on its way out; the stopping thread, fresh, must not start to.
    long during_stop = -1;
    std::thread stopping([&] {
        const long before = first_uses.load();
        TARQInit(0, nullptr);
        TARQCloseDevice();
        during_stop = first_uses.load() - before;
    });
    stopping.join();
    EXPECT_EQ(during_stop, 0);
}

TEST_F(StopAllocation, ARestartAfterAStopStillDelivers) {
    // The stopped monitor stays until the next start replaces it.
    for (int round = 0; round < 3; ++round) {
        clear_deliveries();
        MonitorParam param = monitor_param(2, SENSOR_CO2);
        ASSERT_EQ(TARQInit(1, &param), 0);
        ASSERT_TRUE(wait_for_deliveries(2)) << "round " << round;
        TARQInit(0, nullptr);
        const std::size_t after_stop = delivery_count();
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(delivery_count(), after_stop) << "a callback after the stop, round " << round;
    }
}

} // namespace
