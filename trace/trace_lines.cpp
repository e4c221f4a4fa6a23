/*
 * Builds each trace line by overwriting the caller's string with the leading fields and appending
 * the rest, so one string can serve line after line without being cleared. Call lines share a
 * prefix of four fields and then add what belongs to their operation. A NULL argument becomes a
 * single "-", which can leave the line with fewer fields than its full form. The areas of a
 * callback are cut to the format's limit, and the number of bytes lost goes back to the caller.
 */
#include "trace_lines.h"

#include <charconv>
#include <cstring>

#include "hex_text.h"
#include "trace_format.h"

namespace tarqtrace {

namespace {

void append_decimal(std::string &line, int64_t value) {
    // An int64_t takes at most 20 characters with its sign, so to_chars cannot run out of room and
    // its error code is not needed.
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    line.append(text, end);
}

// "call,<t>,<operation>,<status>"; the arguments follow.
void start_call(std::string &line, int64_t at_us, const char *operation, int32_t status) {
    line = "call,";
    append_decimal(line, at_us);
    line += ',';
    line += operation;
    line += ',';
    append_decimal(line, status);
}

// ",<length>,<bytes>"; returns the bytes left out.
std::size_t append_area(std::string &line, const uint8_t *data, int32_t length) {
    std::size_t kept = kept_area_bytes(length);
    line += ',';
    append_decimal(line, kept_area_length(length));
    line += ',';
    append_hex_bytes(line, data, kept);
    // The length field holds the kept length, so that it agrees with the bytes after it: 16777220
    // is written as 16777216, and 4 is returned. A NULL area loses nothing, whatever its length.
    return data != nullptr && length > 0 ? static_cast<std::size_t>(length) - kept : 0;
}

} // namespace

std::size_t kept_area_bytes(int32_t length) {
    // A negative length must not reach the cast, which would turn it into a huge size.
    return length > 0 ? static_cast<std::size_t>(kept_area_length(length)) : 0;
}

int32_t kept_area_length(int32_t length) {
    return length > max_area_bytes ? max_area_bytes : length;
}

void format_version_line(std::string &line) {
    line = "tarq-trace,";
    append_decimal(line, trace_format_version);
}

void format_start_line(std::string &line, std::string_view utc) {
    line = "start,";
    line += utc;
}

void format_debug_level_call(std::string &line, int64_t at_us, int32_t status, int32_t level) {
    start_call(line, at_us, "TARQDebugLevel", status);
    line += ',';
    append_decimal(line, level);
}

void format_open_call(std::string &line, int64_t at_us, int32_t status) {
    start_call(line, at_us, "TARQOpenDevice", status);
}

void format_version_call(std::string &line, int64_t at_us, int32_t status, const char *version) {
    start_call(line, at_us, "TARQShowVer", status);
    line += ',';
    if (version == nullptr) {
        line += '-';
        // Five fields in place of six: this is how version_call in the parser knows that there was
        // no buffer.
        return;
    }
    // The bound keeps the search inside the buffer when it holds no NUL.
    std::size_t length = strnlen(version, TARQ_VERSION_SIZE);
    append_decimal(line, static_cast<int64_t>(length));
    line += ',';
    append_hex_bytes(line, reinterpret_cast<const uint8_t *>(version), length);
}

void format_query_call(std::string &line, int64_t at_us, int32_t status, const uint32_t *mask) {
    start_call(line, at_us, "TARQQuery", status);
    line += ',';
    if (mask == nullptr) {
        line += '-';
    } else {
        append_hex32(line, *mask);
    }
}

void format_sensor_info_call(std::string &line, int64_t at_us, int32_t status, uint32_t kind,
                             const SensorDesc *desc) {
    start_call(line, at_us, "TARQSensorInfo", status);
    line += ',';
    if (desc == nullptr) {
        line += '-';
        return;
    }
    append_hex32(line, kind);
    line += ',';
    // The record goes out as raw memory, so its size is part of the line: the parser refuses one
    // that is not sizeof(SensorDesc) bytes.
    append_hex_bytes(line, reinterpret_cast<const uint8_t *>(desc), sizeof *desc);
}

void format_init_call(std::string &line, int64_t at_us, int32_t status, int32_t flag) {
    start_call(line, at_us, "TARQInit", status);
    line += ',';
    append_decimal(line, flag);
}

void format_close_call(std::string &line, int64_t at_us, int32_t status) {
    start_call(line, at_us, "TARQCloseDevice", status);
}

void format_monitor_line(std::string &line, int64_t at_us, const MonitorParam *param) {
    line = "monitor,";
    append_decimal(line, at_us);
    line += ',';
    if (param == nullptr) {
        line += '-';
        return;
    }
    append_decimal(line, param->interval);
    line += ',';
    append_hex32(line, param->sensor_mask);
    line += ',';
    append_decimal(line, param->check_status);
}

std::size_t format_callback_line(std::string &line, int64_t offset_us, int32_t error_code,
                                 uint32_t kind, const SensorReading *reading) {
    line = "callback,";
    append_decimal(line, offset_us);
    line += ',';
    append_hex32(line, kind);
    line += ',';
    append_decimal(line, error_code);
    line += ',';
    if (reading == nullptr) {
        line += '-';
        return 0;
    }
    append_decimal(line, reading->status);
    std::size_t left_out = append_area(line, reading->first_data, reading->first_len);
    return left_out + append_area(line, reading->second_data, reading->second_len);
}

} // namespace tarqtrace
