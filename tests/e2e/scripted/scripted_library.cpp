// A library of the tests' own with the seven operations, answering what the
// simulated device never does: failures that still hand data over, a full
// version text without its NUL, arguments the simulated device refuses,
// NULL, negative-length and oversized areas, a second start refused while
// monitoring runs, a stop that returns before the last reading has been
// delivered. TARQ_SCRIPTED names the scenario.
#include <sensorlib/tarq.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unknown_kind.h"

namespace {

struct area {
    bool null = true;
    int32_t length = 0;
    std::vector<uint8_t> bytes;
};

struct delivery {
    uint32_t kind = 0;
    int32_t error_code = 0;
    bool null_reading = false;
    uint8_t status = 0;
    area first;
    area second;
};

struct scenario {
    int32_t version_status = 0;
    std::string version; // copied without a NUL when it is 16 bytes long
    int32_t query_status = 0;
    uint32_t mask = 0;
    int32_t co2_info_status = 0;
    // TARQInit(0) returns at once; the session delivers one more reading,
    // then ends on its own, and a new start is taken meanwhile.
    bool stop_without_waiting = false;
    std::vector<delivery> deliveries;
};

area bytes(std::vector<uint8_t> b) {
    return {false, static_cast<int32_t>(b.size()), std::move(b)};
}

delivery co2(uint16_t raw) {
    return {SENSOR_CO2, 0, false, 1, bytes({uint8_t(raw >> 8), uint8_t(raw & 0xFF)}), {}};
}

delivery th(uint16_t t, uint16_t h) {
    return {SENSOR_TH,
            0,
            false,
            0,
            bytes({uint8_t(t >> 8), uint8_t(t & 0xFF), uint8_t(h >> 8), uint8_t(h & 0xFF)}),
            {}};
}

area oversized() {
    std::vector<uint8_t> b(100000);
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<uint8_t>(i % 251);
    }
    return bytes(std::move(b));
}

scenario load_scenario() {
    const char *name = std::getenv("TARQ_SCRIPTED");
    const std::string which = name != nullptr ? name : "";
    scenario s;
    s.version = "SCRIPTED 2.0";
    s.mask = SENSOR_CO2 | SENSOR_TH;
    s.deliveries = {co2(415), th(0x6666, 0x8000), co2(416), th(0x6667, 0x8001)};
    if (which == "data-with-failures") {
        s.version_status = -11;
        s.query_status = -12;
        s.co2_info_status = -13;
    } else if (which == "full-version") {
        s.version = "SIXTEEN-BYTES-V1";
    } else if (which == "stop-without-waiting") {
        s.stop_without_waiting = true;
    } else if (which == "odd-areas") {
        s.mask = SENSOR_CO2 | SENSOR_TH | unknown_kind;
        delivery null_reading{SENSOR_CO2, 0, true, 0, {}, {}};
        delivery negative{unknown_kind, 0, false, 0, {false, -3, {1, 2, 3}}, {true, 0, {}}};
        delivery empty_second{unknown_kind, 0, false, 0, bytes({0xAB}), {false, 0, {}}};
        delivery huge{unknown_kind, 0, false, 0, oversized(), bytes({0xCD})};
        delivery error{SENSOR_CO2, -9, true, 0, {}, {}};
        s.deliveries = {co2(415), null_reading, negative, empty_second, huge, error, th(1, 2)};
    }
    s.deliveries.push_back(co2(999)); // the last one: tests wait for its line
    return s;
}

const scenario &current() {
    static const scenario *s = new scenario(load_scenario());
    return *s;
}

// The monitor: the scenario's deliveries one every 20 ms, whatever the
// interval asked for (which may be one the simulated device refuses).
struct session {
    bool stopping = false;   // ends before its next reading
    bool last_round = false; // ends after its next reading
};

struct monitor_state {
    std::mutex mutex;
    std::condition_variable wake;
    bool running = false;
    std::shared_ptr<session> current;
    std::thread thread;
    std::vector<std::thread> ending; // stopped without waiting, ending on their own
};

monitor_state &monitor() {
    static monitor_state *m = new monitor_state;
    return *m;
}

// A present area always has a pointer, also with no bytes.
const uint8_t *pointer_to(const area &a) {
    static const uint8_t nothing = 0;
    if (a.null) {
        return nullptr;
    }
    return a.bytes.empty() ? &nothing : a.bytes.data();
}

// Readings handed over, said at the session's end where a test counts them.
void say_delivered(std::size_t readings) {
    if (current().stop_without_waiting) {
        std::fprintf(stderr, "scripted: a session ended after %zu readings\n", readings);
    }
}

void deliver(TARQDataCallback callback, std::shared_ptr<session> own) {
    monitor_state &m = monitor();
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m.mutex);
    const std::vector<delivery> &list = current().deliveries;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (m.wake.wait_until(lock, start + std::chrono::milliseconds(20 * (i + 1)),
                              [&] { return own->stopping; })) {
            say_delivered(i);
            return;
        }
        const delivery &d = list[i];
        SensorReading reading{};
        reading.status = d.status;
        reading.first_data = pointer_to(d.first);
        reading.first_len = d.first.length;
        reading.second_data = pointer_to(d.second);
        reading.second_len = d.second.length;
        const bool last_round = own->last_round;
        lock.unlock();
        callback(d.error_code, d.kind, d.null_reading ? nullptr : &reading);
        if (i + 1 == list.size()) {
            // The program's standard output may be a pipe, seen only at its
            // end: this says when the last reading has been handed over.
            std::fputs("scripted: all readings delivered\n", stderr);
        }
        lock.lock();
        if (last_round) {
            say_delivered(i + 1);
            return;
        }
    }
    m.wake.wait(lock, [&] { return own->stopping || own->last_round; });
    say_delivered(list.size());
}

void stop() {
    monitor_state &m = monitor();
    std::unique_lock<std::mutex> lock(m.mutex);
    std::vector<std::thread> ending = std::move(m.ending);
    const bool was_running = m.running;
    if (was_running) {
        m.current->stopping = true;
        m.wake.notify_all();
        m.running = false;
    }
    lock.unlock();
    if (was_running) {
        m.thread.join();
    }
    for (std::thread &t : ending) {
        t.join();
    }
}

// The session goes on to the end of its next reading; its thread is joined
// by a later stop or the close.
void stop_without_waiting() {
    monitor_state &m = monitor();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.running) {
        return;
    }
    m.current->last_round = true;
    m.wake.notify_all(); // a session with nothing left to deliver ends now
    m.ending.push_back(std::move(m.thread));
    m.running = false;
}

} // namespace

int32_t TARQDebugLevel(int32_t) {
    return 0;
}

int32_t TARQOpenDevice(void) {
    return 0;
}

int32_t TARQShowVer(char *version) {
    const std::string &text = current().version;
    std::memset(version, 0x5A, TARQ_VERSION_SIZE);
    std::memcpy(version, text.c_str(), std::min<std::size_t>(text.size() + 1, TARQ_VERSION_SIZE));
    return current().version_status;
}

int32_t TARQQuery(uint32_t *mask) {
    *mask = current().mask;
    return current().query_status;
}

int32_t TARQSensorInfo(SensorDesc *desc) {
    if (desc->kind == SENSOR_CO2) {
        std::strcpy(desc->pid, "CO2-S9");
        std::strcpy(desc->fw_ver, "9.9.9");
        std::strcpy(desc->sn, "S9-0001");
        desc->status = 4;
        return current().co2_info_status;
    }
    if (desc->kind == SENSOR_TH) {
        const uint8_t sn[4] = {0xDE, 0xAD, 0x00, 0x01};
        std::memcpy(desc->sn, sn, sizeof sn);
        return 0;
    }
    return -4;
}

// Any argument is taken; a start while monitoring runs is refused (-3).
int32_t TARQInit(int32_t flag, MonitorParam *param) {
    if (flag != 1) {
        if (current().stop_without_waiting) {
            stop_without_waiting();
        } else {
            stop();
        }
        return 0;
    }
    monitor_state &m = monitor();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.running) {
        return -3;
    }
    m.running = true;
    m.current = std::make_shared<session>();
    m.thread = std::thread(deliver, param->callback, m.current);
    return 0;
}

int32_t TARQCloseDevice(void) {
    stop();
    return 0;
}
