#include "monitor.h"

#include <bit>

#include "debug_log.h"
#include "platform.h"
#include "status_codes.h"

namespace tarqsim {

namespace {

thread_local bool monitor_thread = false;

void put16(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value & 0xFF);
}

struct reading_buffers {
    uint8_t first[max_data_length];
    uint8_t second[max_data_length];
};

void set_area(const std::vector<uint8_t> &bytes, uint8_t *buffer, const uint8_t *&data,
              int32_t &len) {
    if (bytes.empty()) {
        return;
    }
    std::copy(bytes.begin(), bytes.end(), buffer);
    data = buffer;
    len = static_cast<int32_t>(bytes.size());
}

// Known kinds: 16-bit values, high byte first; PM10 in the second area,
// humidity after temperature in the first.
void fill_known(const sensor_description &sensor, raw_pair raw, reading_buffers &buffers,
                SensorReading &reading) {
    if (sensor.raw) {
        raw.first = *sensor.raw;
    }
    if (sensor.raw2) {
        raw.second = *sensor.raw2;
    }
    put16(buffers.first, raw.first);
    reading.first_data = buffers.first;
    reading.first_len = 2;
    if (sensor.kind == SENSOR_TH) {
        put16(buffers.first + 2, raw.second);
        reading.first_len = 4;
    } else if (sensor.kind == SENSOR_PM) {
        put16(buffers.second, raw.second);
        reading.second_data = buffers.second;
        reading.second_len = 2;
    }
}

} // namespace

monitor::monitor(const device_description &device, const monitor_settings &settings,
                 std::optional<replay_plan> replay)
    : device_(device), settings_(settings), replay_(replay), room_(device.seed) {}

bool monitor::on_monitor_thread() {
    return monitor_thread;
}

void monitor::start() {
    thread_ = start_library_thread([this] { run(); });
}

void monitor::request_stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_requested_ = true;
    wake_.notify_all();
}

void monitor::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void monitor::run() {
    monitor_thread = true;
    if (replay_) {
        run_replay();
    } else {
        run_room();
    }
}

void monitor::run_room() {
    auto interval = std::chrono::milliseconds(settings_.interval_ms);
    std::unique_lock<std::mutex> lock(mutex_);
    // Absolute schedule: a slow callback does not push later ticks back.
    auto next_tick = std::chrono::steady_clock::now() + interval;
    while (!stop_requested_) {
        if (wake_.wait_until(lock, next_tick, [this] { return stop_requested_; })) {
            break;
        }
        for (uint32_t bits = settings_.mask; bits != 0 && !stop_requested_; bits &= bits - 1) {
            lock.unlock();
            deliver(bits & (~bits + 1));
            lock.lock();
        }
        next_tick += interval;
    }
}

// The recorded callbacks at their recorded times from the start, on an
// absolute schedule; once they are all played the thread waits for the stop.
void monitor::run_replay() {
    const auto started = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    replay_cursor cursor;
    std::size_t index = 0;
    int64_t due_us = 0;
    while (!stop_requested_) {
        if (replay_->session == nullptr ||
            !next_replayed(*replay_->session, replay_->options, cursor, index, due_us)) {
            wake_.wait(lock, [this] { return stop_requested_; });
            break;
        }
        auto due = started + std::chrono::microseconds(due_us);
        if (wake_.wait_until(lock, due, [this] { return stop_requested_; })) {
            break;
        }
        lock.unlock();
        deliver_recorded(replay_->session->callbacks[index]);
        lock.lock();
    }
}

void monitor::deliver_recorded(const tarqtrace::recorded_callback &recorded) {
    if (!recorded.has_reading) {
        hand_over(recorded.error_code, recorded.kind, nullptr);
        return;
    }
    SensorReading reading = tarqtrace::recorded_reading(recorded);
    hand_over(recorded.error_code, recorded.kind, &reading);
}

void monitor::deliver(uint32_t kind) {
    SensorReading reading{};
    reading_buffers buffers;
    int32_t error_code = 0;
    const sensor_description *sensor = find_sensor(device_, kind);
    if (sensor == nullptr) {
        error_code = report_not_attached;
    } else {
        uint64_t n = ++delivered_[static_cast<std::size_t>(std::countr_zero(kind))];
        bool known = kind <= SENSOR_TH;
        raw_pair raw = known ? room_.next(kind) : raw_pair{};
        if (sensor->error_every != 0 && n % sensor->error_every == 0) {
            error_code = sensor->error_code;
        } else if (known) {
            fill_known(*sensor, raw, buffers, reading);
        } else {
            set_area(sensor->data, buffers.first, reading.first_data, reading.first_len);
            set_area(sensor->data2, buffers.second, reading.second_data, reading.second_len);
        }
        if (error_code == 0) {
            reading.status = sensor->status;
        }
    }
    hand_over(error_code, kind, &reading);
}

void monitor::hand_over(int32_t error_code, uint32_t kind, SensorReading *reading) {
    if (error_code == 0) {
        debug_line(2, "reading 0x%02X", kind);
    } else {
        debug_line(2, "error report 0x%02X code %d", kind, error_code);
    }
    settings_.callback(error_code, kind, reading);
    ++(error_code == 0 ? readings_ : error_reports_);
}

} // namespace tarqsim
