// The seven operations of the simulated device.
#include <sensorlib/tarq.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "debug_log.h"
#include "description_loader.h"
#include "monitor.h"
#include "status_codes.h"
#include "trace_answers.h"

using namespace tarqsim;

namespace {

enum class phase { idle, running, stopping };

struct device_state {
    std::mutex mutex;
    std::condition_variable stopped; // phase left stopping
    bool open = false;
    phase monitoring = phase::idle;
    std::unique_ptr<monitor> current;
};

// Never destroyed: stop and close may still be called while the process
// exits, and a monitor thread may still be running then.
device_state &state() {
    static device_state *s = new device_state;
    return *s;
}

bool single_bit(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Stops monitoring if it runs; returns once its thread has ended. From
// inside a callback it can only ask the thread to end.
void stop_monitoring() {
    device_state &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (monitor::on_monitor_thread()) {
        if (s.current) {
            s.current->request_stop();
        }
        return;
    }
    s.stopped.wait(lock, [&] { return s.monitoring != phase::stopping; });
    if (s.monitoring == phase::idle) {
        return;
    }
    s.monitoring = phase::stopping;
    std::unique_ptr<monitor> ending = std::move(s.current);
    lock.unlock();
    ending->request_stop();
    ending->join();
    debug_line(1, "monitoring stopped: %llu readings, %llu error reports delivered",
               static_cast<unsigned long long>(ending->readings()),
               static_cast<unsigned long long>(ending->error_reports()));
    lock.lock();
    s.monitoring = phase::idle;
    s.stopped.notify_all();
}

// A replayed device plays the callbacks of its trace instead of the room.
std::optional<replay_plan> replay_of(const loaded_description &loaded) {
    if (!loaded.trace) {
        return std::nullopt;
    }
    const device_description &d = loaded.device;
    return replay_plan{tarqtrace::first_session(*loaded.trace),
                       {d.trace_loop, d.trace_speed, d.trace_start_ms * 1000}};
}

int32_t start_monitoring(const MonitorParam *param) {
    if (param == nullptr || param->interval <= 0 || param->sensor_mask == 0 ||
        param->callback == nullptr) {
        return status_bad_argument;
    }
    const loaded_description &loaded = current_description();
    device_state &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.open) {
        return status_no_device;
    }
    if (s.monitoring != phase::idle) {
        return status_wrong_state;
    }
    int32_t configured = loaded.trace ? replayed_init(*loaded.trace) : loaded.device.init_status;
    if (configured != 0) {
        return configured;
    }
    monitor_settings settings{param->interval, param->sensor_mask, param->callback};
    auto started = std::make_unique<monitor>(loaded.device, settings, replay_of(loaded));
    try {
        started->start();
    } catch (const std::system_error &) {
        return status_no_thread; // no exception may cross the C interface
    }
    s.current = std::move(started);
    s.monitoring = phase::running;
    return status_ok;
}

bool device_open() {
    device_state &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.open;
}

void copy_text(char *to, std::size_t size, const std::string &text) {
    std::memset(to, 0, size);
    std::memcpy(to, text.data(), std::min(text.size(), size - 1));
}

int32_t fill_sensor_info(SensorDesc *desc) {
    if (desc == nullptr || !single_bit(desc->kind)) {
        return status_bad_argument;
    }
    if (!device_open()) {
        return status_no_device;
    }
    const loaded_description &loaded = current_description();
    if (loaded.trace) {
        return replayed_sensor_info(*loaded.trace, desc);
    }
    const sensor_description *sensor = find_sensor(loaded.device, desc->kind);
    if (sensor == nullptr) {
        return status_not_attached;
    }
    if (sensor->info_status != 0) {
        return sensor->info_status;
    }
    copy_text(desc->pid, sizeof desc->pid, sensor->pid);
    copy_text(desc->fw_ver, sizeof desc->fw_ver, sensor->fw);
    if (desc->kind == SENSOR_TH) {
        std::memset(desc->sn, 0, sizeof desc->sn);
        std::memcpy(desc->sn, sensor->th_sn.data(), sensor->th_sn.size());
    } else {
        copy_text(desc->sn, sizeof desc->sn, sensor->sn);
    }
    desc->status = sensor->status;
    return status_ok;
}

int32_t query(uint32_t *attached) {
    if (attached == nullptr) {
        return status_bad_argument;
    }
    if (!device_open()) {
        return status_no_device;
    }
    const loaded_description &loaded = current_description();
    if (loaded.trace) {
        return replayed_query(*loaded.trace, attached);
    }
    const device_description &device = loaded.device;
    if (device.query_status != 0) {
        return device.query_status;
    }
    *attached = attached_mask(device);
    return status_ok;
}

int32_t show_version(char *version) {
    if (version == nullptr) {
        return status_bad_argument;
    }
    if (!device_open()) {
        return status_no_device;
    }
    const loaded_description &loaded = current_description();
    if (loaded.trace) {
        return replayed_version(*loaded.trace, version);
    }
    const device_description &device = loaded.device;
    if (device.version_status != 0) {
        return device.version_status;
    }
    copy_text(version, TARQ_VERSION_SIZE, device.version);
    return status_ok;
}

int32_t open_device() {
    const loaded_description &loaded = current_description();
    if (!loaded.usable) {
        return status_bad_description;
    }
    if (!loaded.device.present) {
        return status_no_device;
    }
    device_state &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.open) {
        return status_wrong_state;
    }
    int32_t configured = loaded.trace ? replayed_open(*loaded.trace) : loaded.device.open_status;
    if (configured != 0) {
        return configured;
    }
    s.open = true;
    return status_ok;
}

int32_t change_debug_level(int32_t level) {
    const loaded_description &loaded = current_description();
    if (level < 0) {
        return status_bad_argument;
    }
    int32_t configured = !loaded.usable ? 0
                         : loaded.trace ? replayed_debug_level(*loaded.trace)
                                        : loaded.device.debug_level_status;
    if (configured != 0) {
        return configured;
    }
    set_debug_level(level);
    return status_ok;
}

int32_t init(int32_t flag, MonitorParam *param) {
    if (flag == 0) {
        stop_monitoring();
        return status_ok;
    }
    if (flag != 1) {
        current_description();
        return status_bad_argument;
    }
    return start_monitoring(param);
}

int32_t close_device() {
    current_description();
    {
        // Closed first, so that no start can slip in while monitoring stops.
        device_state &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.open = false;
    }
    stop_monitoring();
    return status_ok;
}

// No exception may cross the C interface: whatever escapes an operation
// (memory or a system resource running out) becomes a status.
template <typename Operation> int32_t guarded(Operation operation) noexcept {
    try {
        return operation();
    } catch (...) {
        return status_no_resources;
    }
}

} // namespace

int32_t TARQDebugLevel(int32_t level) {
    int32_t status = guarded([&] { return change_debug_level(level); });
    debug_line(1, "TARQDebugLevel(%d) = %d", level, status);
    return status;
}

int32_t TARQOpenDevice(void) {
    int32_t status = guarded(open_device);
    debug_line(1, "TARQOpenDevice() = %d", status);
    return status;
}

int32_t TARQShowVer(char *version) {
    int32_t status = guarded([&] { return show_version(version); });
    debug_line(1, "TARQShowVer() = %d", status);
    return status;
}

int32_t TARQQuery(uint32_t *attached_mask) {
    int32_t status = guarded([&] { return query(attached_mask); });
    debug_line(1, "TARQQuery() = %d (mask 0x%02X)", status, status == 0 ? *attached_mask : 0u);
    return status;
}

int32_t TARQSensorInfo(SensorDesc *desc) {
    int32_t status = guarded([&] { return fill_sensor_info(desc); });
    debug_line(1, "TARQSensorInfo(0x%02X) = %d", desc != nullptr ? desc->kind : 0u, status);
    return status;
}

int32_t TARQInit(int32_t flag, MonitorParam *param) {
    int32_t status = guarded([&] { return init(flag, param); });
    if (flag == 1) {
        debug_line(1, "TARQInit(1) = %d (interval %d, mask 0x%02X)", status,
                   param != nullptr ? param->interval : 0,
                   param != nullptr ? param->sensor_mask : 0u);
    } else {
        debug_line(1, "TARQInit(%d) = %d", flag, status);
    }
    return status;
}

int32_t TARQCloseDevice(void) {
    int32_t status = guarded(close_device);
    debug_line(1, "TARQCloseDevice() = %d", status);
    return status;
}
