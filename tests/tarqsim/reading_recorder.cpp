/*
 * Copies each reading out of the callback's pointers into a delivery and appends it to one
 * process-wide log guarded by a mutex. A recording wakes the waiters, so a test can block in
 * wait_for_deliveries until the log is long enough and then take a copy with deliveries(). The log
 * carries over from test to test until clear_deliveries empties it.
 */
#include "reading_recorder.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

std::mutex log_mutex;
std::condition_variable log_grew;
std::vector<delivery> log;

std::vector<uint8_t> bytes_of(const uint8_t *data, int32_t len) {
    // A null area and an empty one both give no bytes; first_null and second_null keep the two
    // apart.
    if (data == nullptr || len <= 0) {
        return {};
    }
    return std::vector<uint8_t>(data, data + len);
}

std::string hex(const std::vector<uint8_t> &bytes) {
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        text += two;
    }
    return text;
}

} // namespace

void record_delivery(int32_t error_code, uint32_t name, SensorReading *reading) {
    delivery d;
    d.error_code = error_code;
    d.name = name;
    d.reading_null = reading == nullptr;
    if (reading != nullptr) {
        d.first_null = reading->first_data == nullptr;
        d.second_null = reading->second_data == nullptr;
        d.first = bytes_of(reading->first_data, reading->first_len);
        d.second = bytes_of(reading->second_data, reading->second_len);
        d.status = reading->status;
    }
    std::lock_guard<std::mutex> lock(log_mutex);
    log.push_back(d);
    log_grew.notify_all();
}

void clear_deliveries() {
    std::lock_guard<std::mutex> lock(log_mutex);
    log.clear();
}

bool wait_for_deliveries(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(log_mutex);
    // The predicate is checked before the first wait and on every wake, so deliveries that came
    // earlier count; false means the limit passed first.
    return log_grew.wait_for(lock, limit, [&] { return log.size() >= count; });
}

std::vector<delivery> deliveries() {
    std::lock_guard<std::mutex> lock(log_mutex);
    return log;
}

std::size_t delivery_count() {
    std::lock_guard<std::mutex> lock(log_mutex);
    return log.size();
}

uint16_t raw16(const std::vector<uint8_t> &bytes, std::size_t at) {
    // High byte first: 02 EE gives 2 * 256 + 238 = 750. at() throws when fewer than two bytes are
    // left.
    return static_cast<uint16_t>(bytes.at(at) * 256 + bytes.at(at + 1));
}

std::string describe(const delivery &d) {
    char head[64];
    std::snprintf(head, sizeof head, "0x%02X code %d", d.name, d.error_code);
    std::string line = head;
    if (d.reading_null) {
        return line + " no reading";
    }
    line += " first " + (d.first_null ? std::string("-") : hex(d.first));
    line += " second " + (d.second_null ? std::string("-") : hex(d.second));
    line += " status " + std::to_string(d.status);
    return line;
}

MonitorParam monitor_param(int32_t interval, uint32_t mask, TARQDataCallback callback) {
    MonitorParam param{};
    param.interval = interval;
    param.sensor_mask = mask;
    param.check_status = 1;
    param.callback = callback;
    return param;
}
