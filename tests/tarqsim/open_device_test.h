// A test that starts with the simulated device open and nothing delivered
// yet, and leaves monitoring stopped and the device closed however it ends.
#ifndef TESTS_TARQSIM_OPEN_DEVICE_TEST_H
#define TESTS_TARQSIM_OPEN_DEVICE_TEST_H

#include <gtest/gtest.h>

#include <sensorlib/tarq.h>

#include "reading_recorder.h"

class open_device_test : public testing::Test {
protected:
    void SetUp() override {
        clear_deliveries();
        ASSERT_EQ(TARQOpenDevice(), 0);
    }
    void TearDown() override {
        TARQInit(0, nullptr);
        TARQCloseDevice();
    }
};

#endif
