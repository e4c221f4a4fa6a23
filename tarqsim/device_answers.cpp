#include "device_answers.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "trace_parser.h"

namespace tarqsim {

namespace {

template <std::size_t size> void copy_text(char (&to)[size], const std::string &text) {
    std::memset(to, 0, size);
    std::memcpy(to, text.data(), std::min(text.size(), size - 1));
}

SensorDesc described_identity(const sensor_description &sensor) {
    SensorDesc desc{};
    desc.kind = sensor.kind;
    copy_text(desc.pid, sensor.pid);
    copy_text(desc.fw_ver, sensor.fw);
    if (sensor.kind == SENSOR_TH) {
        std::memcpy(desc.sn, sensor.th_sn.data(), sensor.th_sn.size());
    } else {
        copy_text(desc.sn, sensor.sn);
    }
    desc.status = sensor.status;
    return desc;
}

// The buffer as recorded: the text, NULs after it (none when it filled all).
std::array<char, TARQ_VERSION_SIZE> version_buffer(const std::string &text) {
    std::array<char, TARQ_VERSION_SIZE> buffer{};
    std::memcpy(buffer.data(), text.data(), std::min(text.size(), buffer.size()));
    return buffer;
}

} // namespace

device_answers described_answers(const device_description &device) {
    device_answers a;
    a.debug_level = device.debug_level_status;
    a.open = device.present ? device.open_status : status_no_device;
    a.version.status = device.version_status;
    if (device.version_status == status_ok) {
        std::string text = device.version.substr(0, TARQ_VERSION_SIZE - 1);
        a.version.data = version_buffer(text);
    }
    a.query.status = device.query_status;
    if (device.query_status == status_ok) {
        a.query.data = attached_mask(device);
    }
    for (const sensor_description &sensor : device.sensors) {
        answer<SensorDesc> &identity = a.identities[sensor.kind];
        identity.status = sensor.info_status;
        if (sensor.info_status == status_ok) {
            identity.data = described_identity(sensor);
        }
    }
    a.start = device.init_status;
    return a;
}

device_answers replayed_answers(const tarqtrace::trace_recording &trace) {
    device_answers a;
    a.own_argument_rules = false;
    a.debug_level = trace.debug_level_status.value_or(status_not_recorded);
    a.open = trace.open_status.value_or(status_not_recorded);
    a.version.status = status_not_recorded;
    if (const auto &recorded = trace.version_answer) {
        a.version.status = recorded->status;
        if (recorded->has_buffer) {
            a.version.data = version_buffer(recorded->text);
        } else {
            a.null_version = recorded->status;
        }
    }
    a.query.status = status_not_recorded;
    if (const auto &recorded = trace.query_answer) {
        a.query.status = recorded->status;
        if (recorded->has_mask) {
            a.query.data = recorded->mask;
        } else {
            a.null_query = recorded->status;
        }
    }
    for (const auto &[kind, recorded] : trace.identities) {
        answer<SensorDesc> &identity = a.identities[kind];
        identity.status = recorded.status;
        SensorDesc desc;
        std::memcpy(&desc, recorded.record.data(), sizeof desc);
        identity.data = desc; // as it came back: a library may fill it on failure
    }
    if (trace.identity_without_record) {
        a.null_identity = trace.identity_without_record->status;
    }
    a.other_kind = status_not_recorded;
    const tarqtrace::recorded_session *session = tarqtrace::first_session(trace);
    a.start = session != nullptr ? *session->init_status : status_not_recorded;
    if (session != nullptr && !session->has_param) {
        a.null_param = a.start;
    }
    a.other_flags = trace.other_init_status;
    a.unknown_flag = status_not_recorded;
    a.close = trace.close_status.value_or(status_not_recorded);
    return a;
}

} // namespace tarqsim
