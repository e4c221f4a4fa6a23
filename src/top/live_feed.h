// The library's callbacks into the dashboard's state, across threads: the
// library's thread records, the screen's thread copies.
#pragma once

#include <sensorlib/tarq.h>

#include <string>

#include "dashboard_state.h"

void start_feed(steady_time started);
// Once the set-up is done: the words the library handed over for its codes,
// or null.
void feed_code_words(const TarqCodeWords *words);

extern "C" void top_data_callback(int32_t error_code, uint32_t name, SensorReading *reading);

// Copies the state into copy when it changed since copy was taken.
bool copy_if_changed(dashboard_state &copy);

void reset_feed_statistics();

// An event for the log, at the time of the call: from any thread.
void log_feed_event(std::string text);

// Callbacks since the start, while the screen shows an older copy.
int64_t feed_callbacks();
