#include "fake_tarq.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace fake_tarq {

namespace {

script current;
observations observed;

// The stop path may be entered from two threads at once.
std::mutex stop_mutex;
std::condition_variable stop_arrived;
int stops = 0;

std::string hex_kind(uint32_t kind) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", kind);
    return text;
}

template <typename Record>
std::array<unsigned char, sizeof(Record)> bytes_of(const Record &record) {
    std::array<unsigned char, sizeof(Record)> bytes{};
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

} // namespace

void load(script next) {
    current = std::move(next);
    observed = observations{};
    stops = 0;
}

const observations &seen() {
    return observed;
}

int stops_so_far() {
    std::lock_guard<std::mutex> lock(stop_mutex);
    return stops;
}

identity_reply text_identity(const std::string &pid, const std::string &fw, const std::string &sn,
                             uint8_t status) {
    return [=](SensorDesc &desc) {
        std::snprintf(desc.pid, sizeof desc.pid, "%s", pid.c_str());
        std::snprintf(desc.fw_ver, sizeof desc.fw_ver, "%s", fw.c_str());
        std::snprintf(desc.sn, sizeof desc.sn, "%s", sn.c_str());
        desc.status = status;
        return 0;
    };
}

identity_reply th_serial(std::array<uint8_t, 4> bytes) {
    return [=](SensorDesc &desc) {
        std::memcpy(desc.sn, bytes.data(), bytes.size());
        return 0;
    };
}

identity_reply failing(int32_t status) {
    return [=](SensorDesc &) { return status; };
}

} // namespace fake_tarq

using fake_tarq::current;
using fake_tarq::observed;
using fake_tarq::stop_arrived;
using fake_tarq::stop_mutex;
using fake_tarq::stops;

extern "C" {

int32_t TARQDebugLevel(int32_t level) {
    observed.calls.push_back("TARQDebugLevel(" + std::to_string(level) + ")");
    return current.debug_status;
}

int32_t TARQOpenDevice(void) {
    observed.calls.push_back("TARQOpenDevice()");
    return current.open_status;
}

int32_t TARQShowVer(char *version) {
    observed.calls.push_back("TARQShowVer()");
    observed.version_zeroed_on_entry = true;
    for (int i = 0; i < TARQ_VERSION_SIZE; ++i) {
        observed.version_zeroed_on_entry &= version[i] == 0;
    }
    // Past the NUL the buffer holds junk, as a real library may leave it;
    // a record that later reuses this stack slot then shows it is cleared.
    std::memset(version, 0xA5, TARQ_VERSION_SIZE);
    const size_t length = current.version.size() < TARQ_VERSION_SIZE
                              ? current.version.size() + 1
                              : static_cast<size_t>(TARQ_VERSION_SIZE);
    std::memcpy(version, current.version.c_str(), length);
    return current.version_status;
}

int32_t TARQQuery(uint32_t *attached_mask) {
    observed.calls.push_back("TARQQuery()");
    observed.scan_on_entry = *attached_mask;
    *attached_mask = current.scan_result;
    return 0;
}

int32_t TARQSensorInfo(SensorDesc *desc) {
    observed.calls.push_back("TARQSensorInfo(" + fake_tarq::hex_kind(desc->kind) + ")");
    observed.desc_on_entry.push_back(fake_tarq::bytes_of(*desc));
    const auto reply = current.identities.find(desc->kind);
    return reply == current.identities.end() ? 0 : reply->second(*desc);
}

int32_t TARQInit(int32_t flag, MonitorParam *param) {
    if (param == nullptr) {
        std::unique_lock<std::mutex> lock(stop_mutex);
        observed.calls.push_back("TARQInit(" + std::to_string(flag) + ", NULL)");
        ++stops;
        stop_arrived.notify_all();
        if (current.first_stop_waits_for_second && stops == 1) {
            stop_arrived.wait_for(lock, std::chrono::seconds(1), [] { return stops >= 2; });
        }
        return 0;
    }
    observed.calls.push_back("TARQInit(" + std::to_string(flag) +
                             ", mask=" + fake_tarq::hex_kind(param->sensor_mask) + ")");
    observed.monitor_param = fake_tarq::bytes_of(*param);
    return current.init_status;
}

int32_t TARQCloseDevice(void) {
    std::lock_guard<std::mutex> lock(stop_mutex);
    observed.calls.push_back("TARQCloseDevice()");
    return 0;
}

} // extern "C"
