#include "live_feed.h"

#include <mutex>

namespace {

std::mutex feed_mutex;
dashboard_state feed;

} // namespace

void start_feed(steady_time started) {
    std::lock_guard<std::mutex> locked(feed_mutex);
    feed = dashboard_state{};
    feed.started = started;
}

void feed_code_words(const TarqCodeWords *words) {
    std::lock_guard<std::mutex> locked(feed_mutex);
    feed.code_words = words;
}

extern "C" void top_data_callback(int32_t error_code, uint32_t name, SensorReading *reading) {
    const steady_time now = std::chrono::steady_clock::now();
    const wall_time wall = std::chrono::system_clock::now();
    std::lock_guard<std::mutex> locked(feed_mutex);
    record_callback(feed, error_code, name, reading, now, wall);
}

bool copy_if_changed(dashboard_state &copy) {
    std::lock_guard<std::mutex> locked(feed_mutex);
    if (feed.generation == copy.generation && copy.started == feed.started) {
        return false;
    }
    copy = feed;
    return true;
}

void reset_feed_statistics() {
    std::lock_guard<std::mutex> locked(feed_mutex);
    reset_statistics(feed);
}

void log_feed_event(std::string text) {
    const wall_time wall = std::chrono::system_clock::now();
    std::lock_guard<std::mutex> locked(feed_mutex);
    log_event(feed, wall, std::move(text));
}

int64_t feed_callbacks() {
    std::lock_guard<std::mutex> locked(feed_mutex);
    return feed.callbacks;
}
