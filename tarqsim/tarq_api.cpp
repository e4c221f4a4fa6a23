// The stand-in library's seven operations, and the words for its codes.
#include <sensorlib/tarq.h>
#include <sensorlib/tarq_code_words.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "debug_log.h"
#include "description_loader.h"
#include "device_answers.h"
#include "monitor.h"
#include "remote_link.h"
#include "status_codes.h"

using namespace tarqsim;

namespace {

enum class phase { idle, running, stopping };

struct device_state {
    std::mutex mutex;
    std::condition_variable stopped; // phase left stopping
    bool open = false;
    phase monitoring = phase::idle;
    // The running monitor, or the last one once stopped: that one goes when
    // the next start replaces it. Freed at the stop, it would often be the
    // stopping thread's first use of the allocator (a program's signal
    // thread), for which the C library would set up an arena right then.
    std::unique_ptr<monitor> current;
    // A remote device's answers: those of the head its last open read,
    // changed only by an open while the device is closed.
    device_answers remote_answers;
};

// Never destroyed: stop and close may still be called while the process
// exits, and a monitor thread may still be running then.
device_state &state() {
    static device_state *s = new device_state;
    return *s;
}

// The answers in force: a remote device's come from its server.
const device_answers &answers_of(const loaded_description &loaded) {
    return loaded.remote ? state().remote_answers : loaded.answers;
}

// What a remote device answers: the real device's answers from the head,
// with the stop, the close and the debug level our own, and a NULL pointer
// refused.
device_answers remote_device_answers(const tarqtrace::trace_recording &head) {
    device_answers a = replayed_answers(head);
    a.debug_level = status_ok;
    a.open = status_ok;
    a.other_flags = {{0, status_ok}};
    a.unknown_flag = status_bad_argument;
    a.close = status_ok;
    a.null_version = status_bad_argument;
    a.null_query = status_bad_argument;
    a.null_identity = status_bad_argument;
    a.null_param = status_bad_argument;
    return a;
}

// Connects and reads the head outside the device's lock: that takes up to
// the connection's timeouts, during which a stop or close must not wait.
int32_t open_remote(const loaded_description &loaded) {
    device_state &s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.open) {
            return status_wrong_state;
        }
    }
    const remote_address &address = std::get<remote_source>(loaded.callbacks).address;
    tarqtrace::trace_recording head;
    int32_t status = read_remote_head(address, head);
    if (status != status_ok) {
        return status;
    }
    device_answers answers = remote_device_answers(head);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.open) {
        return status_wrong_state; // another open came first
    }
    remember_opened_head(head);
    s.remote_answers = std::move(answers);
    s.open = true;
    return status_ok;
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
    // Stays in place while stopping: no start replaces it before idle.
    monitor *ending = s.current.get();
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

int32_t start_monitoring(const MonitorParam *param) {
    const loaded_description &loaded = current_description();
    const device_answers &answers = answers_of(loaded);
    if (param == nullptr) {
        return answers.null_param;
    }
    if (param->callback == nullptr ||
        (answers.own_argument_rules && (param->interval <= 0 || param->sensor_mask == 0))) {
        return status_bad_argument;
    }
    device_state &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.open) {
        return status_no_device;
    }
    if (s.monitoring != phase::idle) {
        return status_wrong_state;
    }
    if (answers.start != status_ok) {
        return answers.start;
    }
    monitor_settings settings{param->interval, param->sensor_mask, param->callback};
    auto started = std::make_unique<monitor>(loaded.callbacks, settings);
    try {
        started->start();
    } catch (const std::system_error &) {
        return status_no_thread; // no exception may cross the C interface
    }
    s.current = std::move(started);
    s.monitoring = phase::running;
    if (loaded.remote) {
        note_remote_parameters(std::get<remote_source>(loaded.callbacks).address, param->interval,
                               param->sensor_mask);
    }
    return status_ok;
}

bool device_open() {
    device_state &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.open;
}

// The answer's data, if any, then its status.
template <typename T> int32_t give(const answer<T> &a, T &to) {
    if (a.data) {
        to = *a.data;
    }
    return a.status;
}

int32_t fill_sensor_info(SensorDesc *desc) {
    const device_answers &answers = answers_of(current_description());
    if (desc == nullptr) {
        return answers.null_identity;
    }
    if (answers.own_argument_rules && !single_bit(desc->kind)) {
        return status_bad_argument;
    }
    if (!device_open()) {
        return status_no_device;
    }
    auto found = answers.identities.find(desc->kind);
    return found != answers.identities.end() ? give(found->second, *desc) : answers.other_kind;
}

int32_t query(uint32_t *attached) {
    const device_answers &answers = answers_of(current_description());
    if (attached == nullptr) {
        return answers.null_query;
    }
    if (!device_open()) {
        return status_no_device;
    }
    return give(answers.query, *attached);
}

int32_t show_version(char *version) {
    const device_answers &answers = answers_of(current_description());
    if (version == nullptr) {
        return answers.null_version;
    }
    if (!device_open()) {
        return status_no_device;
    }
    if (answers.version.data) {
        std::memcpy(version, answers.version.data->data(), TARQ_VERSION_SIZE);
    }
    return answers.version.status;
}

int32_t open_device() {
    const loaded_description &loaded = current_description();
    if (!loaded.usable) {
        return status_bad_description;
    }
    if (loaded.remote) {
        return open_remote(loaded);
    }
    device_state &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.open) {
        return status_wrong_state;
    }
    if (loaded.answers.open != status_ok) {
        return loaded.answers.open;
    }
    s.open = true;
    return status_ok;
}

int32_t change_debug_level(int32_t level) {
    const device_answers &answers = answers_of(current_description());
    if (answers.own_argument_rules && level < 0) {
        return status_bad_argument;
    }
    if (answers.debug_level != status_ok) {
        return answers.debug_level;
    }
    set_debug_level(level);
    return status_ok;
}

// Any flag but 1 answers from the table; 0 also stops, whatever it answers.
int32_t init(int32_t flag, MonitorParam *param) {
    if (flag == 1) {
        return start_monitoring(param);
    }
    const device_answers &answers = answers_of(current_description());
    if (flag == 0) {
        stop_monitoring();
    }
    auto found = answers.other_flags.find(flag);
    return found != answers.other_flags.end() ? found->second : answers.unknown_flag;
}

int32_t close_device() {
    const device_answers &answers = answers_of(current_description());
    {
        // Closed first, so that no start can slip in while monitoring stops.
        device_state &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.open = false;
    }
    stop_monitoring();
    return answers.close;
}

// Its own words while the version it answers with is its own; as it reads
// the version, from the answers in force.
const TarqCodeWords *own_code_words() {
    static constexpr TarqCodeWords words{status_meanings, std::size(status_meanings),
                                         report_meanings, std::size(report_meanings)};
    const answer<std::array<char, TARQ_VERSION_SIZE>> &version =
        answers_of(current_description()).version;
    if (version.status != status_ok || !version.data) {
        return nullptr;
    }
    const std::string_view text(version.data->data(),
                                strnlen(version.data->data(), version.data->size()));
    return text.starts_with(version_prefix) ? &words : nullptr;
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
    debug_line(1, "TARQQuery() = %d (mask 0x%02X)", status,
               status == 0 && attached_mask != nullptr ? *attached_mask : 0u);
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

extern "C" TARQ_API const TarqCodeWords *tarqsim_code_words(void) {
    static_assert(std::is_same_v<decltype(&tarqsim_code_words), TarqCodeWordsFunction>,
                  "the type programs look it up as");
    try {
        return own_code_words();
    } catch (...) {
        return nullptr; // the description could not be loaded: no words
    }
}
