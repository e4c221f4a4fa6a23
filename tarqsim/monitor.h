// The monitoring thread: every interval it delivers one reading (or error
// report) per monitored kind, in kind-bit order, to the caller's callback.
#ifndef TARQSIM_MONITOR_H
#define TARQSIM_MONITOR_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include <sensorlib/tarq.h>

#include "device_description.h"
#include "replay_schedule.h"
#include "room_model.h"

namespace tarqsim {

// What the caller's MonitorParam asked for, copied: nothing of the caller's
// record is kept.
struct monitor_settings {
    int32_t interval_ms = 0;
    uint32_t mask = 0;
    TARQDataCallback callback = nullptr;
};

// A recorded session to play instead of the room; nothing is played
// without one.
struct replay_plan {
    const tarqtrace::recorded_session *session = nullptr;
    replay_options options;
};

class monitor {
public:
    monitor(const device_description &device, const monitor_settings &settings,
            std::optional<replay_plan> replay = std::nullopt);
    monitor(const monitor &) = delete;
    monitor &operator=(const monitor &) = delete;

    // Starts the thread with every signal blocked in it.
    void start();
    // Asks the thread to end; it makes no callback after the current one.
    void request_stop();
    // Waits for the thread to end; never from the thread itself.
    void join();

    // Callbacks that returned; read them after join().
    uint64_t readings() const { return readings_; }
    uint64_t error_reports() const { return error_reports_; }

    // True on a monitor thread, i.e. inside a callback.
    static bool on_monitor_thread();

private:
    void run();
    void run_room();
    void run_replay();
    void deliver(uint32_t kind);
    void deliver_recorded(const tarqtrace::recorded_callback &recorded);
    void hand_over(int32_t error_code, uint32_t kind, SensorReading *reading);

    const device_description &device_;
    const monitor_settings settings_;
    const std::optional<replay_plan> replay_;
    room_model room_;
    std::array<uint64_t, 32> delivered_{}; // per kind bit, for error_every

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_requested_ = false;
    std::thread thread_;

    uint64_t readings_ = 0;
    uint64_t error_reports_ = 0;
};

} // namespace tarqsim

#endif
