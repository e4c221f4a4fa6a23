// The trace format's round trip on arbitrary events: the input chooses
// calls, monitor lines and callbacks with any statuses, NULL pointers,
// bytes and area lengths; they are formatted as the recorder formats them,
// parsed back, and the parsed records must be the ones the events make.
#include <cstring>
#include <string>
#include <vector>

#include "broken_promise.h"
#include "trace_lines.h"
#include "trace_parser.h"

using namespace tarqtrace;

namespace {

struct input {
    const uint8_t *data;
    size_t size;

    uint8_t byte() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
    template <typename T> T value() {
        T v{};
        uint8_t bytes[sizeof v] = {};
        for (uint8_t &b : bytes) {
            b = byte();
        }
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
};

bool same(const trace_area &a, const trace_area &b) {
    return a.present == b.present && a.length == b.length && a.bytes == b.bytes;
}

bool same(const recorded_callback &a, const recorded_callback &b) {
    return a.offset_us == b.offset_us && a.kind == b.kind && a.error_code == b.error_code &&
           a.has_reading == b.has_reading && a.status == b.status && same(a.first, b.first) &&
           same(a.second, b.second);
}

bool same(const recorded_session &a, const recorded_session &b) {
    if (a.at_us != b.at_us || a.has_param != b.has_param || a.interval != b.interval ||
        a.mask != b.mask || a.check_status != b.check_status || a.init_status != b.init_status ||
        a.callbacks.size() != b.callbacks.size()) {
        return false;
    }
    for (size_t i = 0; i < a.callbacks.size(); ++i) {
        if (!same(a.callbacks[i], b.callbacks[i])) {
            return false;
        }
    }
    return true;
}

bool same(const std::optional<recorded_identity> &a, const std::optional<recorded_identity> &b) {
    return a.has_value() == b.has_value() &&
           (!a ||
            (a->status == b->status && a->has_record == b->has_record && a->record == b->record));
}

void compare(const trace_recording &got, const trace_recording &want) {
    if (got.debug_level_status != want.debug_level_status || got.open_status != want.open_status ||
        got.close_status != want.close_status || got.other_init_status != want.other_init_status) {
        broken("a call's status was not read back");
    }
    if (got.version_answer.has_value() != want.version_answer.has_value() ||
        (got.version_answer && (got.version_answer->status != want.version_answer->status ||
                                got.version_answer->has_buffer != want.version_answer->has_buffer ||
                                got.version_answer->text != want.version_answer->text))) {
        broken("the version answer was not read back");
    }
    if (got.query_answer.has_value() != want.query_answer.has_value() ||
        (got.query_answer && (got.query_answer->status != want.query_answer->status ||
                              got.query_answer->has_mask != want.query_answer->has_mask ||
                              got.query_answer->mask != want.query_answer->mask))) {
        broken("the query answer was not read back");
    }
    if (got.identities.size() != want.identities.size() ||
        !same(got.identity_without_record, want.identity_without_record)) {
        broken("identities were not read back");
    }
    for (const auto &[kind, identity] : want.identities) {
        auto found = got.identities.find(kind);
        if (found == got.identities.end() || !same(found->second, identity)) {
            broken("an identity was not read back");
        }
    }
    if (got.sessions.size() != want.sessions.size()) {
        broken("sessions were not read back");
    }
    for (size_t i = 0; i < want.sessions.size(); ++i) {
        if (!same(got.sessions[i], want.sessions[i])) {
            broken("a session was not read back");
        }
    }
}

// Where a callback line belongs: the last session whose start was not
// refused (accepted, or its call line not written), else the last one.
recorded_session &taking_callbacks(trace_recording &want) {
    for (auto session = want.sessions.rbegin(); session != want.sessions.rend(); ++session) {
        if (!session->init_status || *session->init_status == 0) {
            return *session;
        }
    }
    return want.sessions.back();
}

// An area as a library hands it over, and what the trace should keep of it.
trace_area handed_area(input &in, std::vector<uint8_t> &buffer, const uint8_t *&data,
                       int32_t &length) {
    uint8_t shape = in.byte();
    length = shape & 0x80 ? in.value<int32_t>() % 4096 : in.value<int16_t>() % 64;
    buffer.assign(length > 0 ? static_cast<size_t>(length) : 0, 0);
    for (uint8_t &b : buffer) {
        b = in.byte();
    }
    static const uint8_t no_bytes[1] = {};
    data = (shape & 1) != 0 ? nullptr : (buffer.empty() ? no_bytes : buffer.data());
    trace_area kept;
    kept.present = data != nullptr;
    kept.length = length;
    if (kept.present) {
        kept.bytes = buffer;
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input in{data, size};
    std::string text = "tarq-trace,1\nstart,2026-01-31T23:59:58Z\n";
    std::string line;
    trace_recording want;
    int64_t at = 0;
    const auto put = [&] { text += line + "\n"; };
    for (int events = 0; in.size > 0 && events < 64; ++events) {
        at += in.byte();
        int32_t status = in.value<int32_t>();
        bool null = (in.byte() & 1) != 0;
        switch (in.byte() % 9) {
        case 0:
            format_debug_level_call(line, at, status, in.value<int32_t>()), put();
            want.debug_level_status = want.debug_level_status.value_or(status);
            break;
        case 1:
            format_open_call(line, at, status), put();
            want.open_status = want.open_status.value_or(status);
            break;
        case 2: {
            char version[TARQ_VERSION_SIZE];
            for (char &c : version) {
                c = static_cast<char>(in.byte());
            }
            format_version_call(line, at, status, null ? nullptr : version), put();
            if (!want.version_answer) {
                want.version_answer = recorded_version{
                    status, !null,
                    null ? "" : std::string(version, strnlen(version, sizeof version))};
            }
            break;
        }
        case 3: {
            uint32_t mask = in.value<uint32_t>();
            format_query_call(line, at, status, null ? nullptr : &mask), put();
            if (!want.query_answer) {
                want.query_answer = recorded_query{status, !null, null ? 0 : mask};
            }
            break;
        }
        case 4: {
            uint32_t kind = in.value<uint32_t>();
            recorded_identity identity{status, !null, {}};
            for (uint8_t &b : identity.record) {
                b = in.byte();
            }
            SensorDesc desc;
            std::memcpy(&desc, identity.record.data(), sizeof desc);
            format_sensor_info_call(line, at, status, kind, null ? nullptr : &desc), put();
            if (null) {
                identity.record = {};
                want.identity_without_record = want.identity_without_record.value_or(identity);
            } else {
                want.identities.emplace(kind, identity);
            }
            break;
        }
        case 5: {
            MonitorParam param{in.value<int32_t>(), in.value<uint32_t>(), in.byte(), nullptr};
            format_monitor_line(line, at, null ? nullptr : &param), put();
            recorded_session session;
            session.at_us = at;
            session.has_param = !null;
            if (!null) {
                session.interval = param.interval;
                session.mask = param.sensor_mask;
                session.check_status = param.check_status;
            }
            if ((in.byte() & 1) != 0) {
                format_init_call(line, at, status, 1), put();
                session.init_status = status;
            }
            want.sessions.push_back(session);
            break;
        }
        case 6: {
            if (want.sessions.empty()) {
                format_monitor_line(line, at, nullptr), put();
                want.sessions.emplace_back().at_us = at;
                want.sessions.back().has_param = false;
            }
            std::vector<recorded_callback> &callbacks = taking_callbacks(want).callbacks;
            recorded_callback cb;
            cb.offset_us = (callbacks.empty() ? 0 : callbacks.back().offset_us) + in.byte();
            cb.kind = in.value<uint32_t>();
            cb.error_code = status;
            cb.has_reading = !null;
            SensorReading reading{};
            std::vector<uint8_t> first, second;
            if (!null) {
                cb.status = reading.status = in.byte();
                cb.first = handed_area(in, first, reading.first_data, reading.first_len);
                cb.second = handed_area(in, second, reading.second_data, reading.second_len);
            }
            if (format_callback_line(line, cb.offset_us, cb.error_code, cb.kind,
                                     null ? nullptr : &reading) != 0) {
                broken("bytes left out of a small area");
            }
            put();
            callbacks.push_back(cb);
            break;
        }
        case 7:
            format_close_call(line, at, status), put();
            want.close_status = want.close_status.value_or(status);
            break;
        default: {
            // A stop, or any flag but the start's (case 5).
            int32_t flag = null ? 0 : in.value<int32_t>();
            flag = flag == 1 ? 0 : flag;
            format_init_call(line, at, status, flag), put();
            want.other_init_status.emplace(flag, status);
            break;
        }
        }
    }
    trace_recording got;
    std::string error;
    if (!parse_trace(text, "round-trip.trace", got, error)) {
        broken(("a formatted trace does not parse: " + error).c_str());
    }
    compare(got, want);
    return 0;
}
