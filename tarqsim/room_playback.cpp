// A described device's readings: every interval, on an absolute schedule,
// one callback per bit of the mask, lowest bit first, with the room's
// values, the description's fixed values and bytes, and its error reports.
#include <array>
#include <bit>

#include "monitor.h"
#include "room_model.h"
#include "status_codes.h"

namespace tarqsim {

namespace {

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

// The room's state for one monitoring run.
struct room_run {
    const device_description &device;
    room_model room;
    std::array<uint64_t, 32> delivered{}; // per kind bit, for error_every
};

void deliver(monitor &m, room_run &run, uint32_t kind) {
    SensorReading reading{};
    reading_buffers buffers;
    int32_t error_code = 0;
    const sensor_description *sensor = find_sensor(run.device, kind);
    if (sensor == nullptr) {
        error_code = report_not_attached;
    } else {
        // kind is one bit: & 31 only tells the compiler the index is in range.
        uint64_t n = ++run.delivered[static_cast<std::size_t>(std::countr_zero(kind)) & 31];
        bool known = room_model::models(kind);
        raw_pair raw = known ? run.room.next(kind) : raw_pair{};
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
    m.hand_over(error_code, kind, &reading);
}

} // namespace

void play_room(monitor &m, const room_source &source) {
    room_run run{source.device, room_model(source.device.seed)};
    const monitor_settings &settings = m.settings();
    auto interval = std::chrono::milliseconds(settings.interval_ms);
    // Absolute schedule: a slow callback does not push later ticks back.
    auto next_tick = std::chrono::steady_clock::now() + interval;
    while (m.wait_until(next_tick)) {
        for (uint32_t bits = settings.mask; bits != 0 && !m.stop_requested(); bits &= bits - 1) {
            deliver(m, run, bits & (~bits + 1));
        }
        next_tick += interval;
    }
}

} // namespace tarqsim
