#include "trace_writer.h"

#include "complaint.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace recorder {

namespace {

using clock = std::chrono::steady_clock;

constexpr int format_version = 1;
constexpr std::size_t buffer_size = 1 << 18;

struct trace_file {
    std::mutex mutex; // one line at a time, times in file order
    std::FILE *file = nullptr;
    std::string path;
    clock::time_point started;
    clock::time_point monitoring[session_slots];
    std::string line; // reused: no allocation per callback once grown
};

// Never destroyed: callbacks may still arrive while the process exits;
// exit() flushes the stream itself.
trace_file &trace() {
    static trace_file *t = new trace_file;
    return *t;
}

int64_t micros_since(clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - from).count();
}

std::string utc_now() {
    using namespace std::chrono;
    auto now = time_point_cast<microseconds>(system_clock::now());
    auto day = floor<days>(now);
    year_month_day date{day};
    hh_mm_ss time{now - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06d", static_cast<int>(time.subseconds().count()));
    std::string out(text);
    return out.insert(out.size() - 1, fraction);
}

void append_decimal(std::string &line, int64_t value) {
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    line.append(text, end);
}

// Kinds and masks as "0x" and at least two upper-case digits.
void append_hex32(std::string &line, uint32_t value) {
    char text[16];
    int n = std::snprintf(text, sizeof text, "0x%02" PRIX32, value);
    line.append(text, static_cast<std::size_t>(n));
}

void append_hex(std::string &line, const uint8_t *data, std::size_t length) {
    static constexpr char digits[] = "0123456789ABCDEF";
    if (data == nullptr) {
        line += '-';
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        line += digits[data[i] >> 4];
        line += digits[data[i] & 0x0F];
    }
}

void append_area(std::string &line, const uint8_t *data, int32_t length) {
    line += ',';
    append_decimal(line, length);
    line += ',';
    append_hex(line, data, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// A write that fails (a full disk) is said once; recording stops there and
// the program goes on as if nothing were recorded.
void stop_on_failure(trace_file &t, bool failed) {
    if (!failed && std::ferror(t.file) == 0) {
        return;
    }
    const int reason = errno;
    std::fclose(t.file);
    t.file = nullptr;
    complain("cannot write " + t.path + ": " + std::strerror(reason) + ": recording stops");
}

void put_line(trace_file &t, bool flush) {
    t.line += '\n';
    bool failed = std::fwrite(t.line.data(), 1, t.line.size(), t.file) != t.line.size();
    if (flush && !failed) {
        failed = std::fflush(t.file) != 0;
    }
    stop_on_failure(t, failed);
}

// What is still buffered reaches the file at exit, with its failure said.
void flush_at_exit() {
    trace_file &t = trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.file != nullptr) {
        stop_on_failure(t, std::fflush(t.file) != 0);
    }
}

} // namespace

std::string hex_bytes(const uint8_t *data, std::size_t length) {
    std::string text;
    append_hex(text, data, length);
    return text;
}

bool open_trace(const char *path, std::string &error) {
    trace_file &t = trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::FILE *file = std::fopen(path, "w");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    std::setvbuf(file, nullptr, _IOFBF, buffer_size);
    t.started = clock::now();
    if (std::fprintf(file, "tarq-trace,%d\nstart,%s\n", format_version, utc_now().c_str()) < 0 ||
        std::fflush(file) != 0) {
        error = std::strerror(errno);
        std::fclose(file);
        return false;
    }
    t.file = file;
    t.path = path;
    std::atexit(flush_at_exit);
    return true;
}

void write_call(const char *operation, int32_t status, const std::string &arguments) {
    trace_file &t = trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.file == nullptr) {
        return;
    }
    t.line = "call,";
    append_decimal(t.line, micros_since(t.started));
    t.line += ',';
    t.line += operation;
    t.line += ',';
    append_decimal(t.line, status);
    if (!arguments.empty()) {
        t.line += ',';
        t.line += arguments;
    }
    put_line(t, true);
}

void write_monitor(int slot, const MonitorParam *param) {
    trace_file &t = trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.monitoring[slot] = clock::now();
    if (t.file == nullptr) {
        return;
    }
    t.line = "monitor,";
    append_decimal(t.line, micros_since(t.started));
    if (param == nullptr) {
        t.line += ",-";
    } else {
        t.line += ',';
        append_decimal(t.line, param->interval);
        t.line += ',';
        append_hex32(t.line, param->sensor_mask);
        t.line += ',';
        append_decimal(t.line, param->check_status);
    }
    put_line(t, false);
}

void write_callback(int slot, int32_t error_code, uint32_t name, const SensorReading *reading) {
    trace_file &t = trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.file == nullptr) {
        return;
    }
    t.line = "callback,";
    append_decimal(t.line, micros_since(t.monitoring[slot]));
    t.line += ',';
    append_hex32(t.line, name);
    t.line += ',';
    append_decimal(t.line, error_code);
    if (reading == nullptr) {
        t.line += ",-";
    } else {
        t.line += ',';
        append_decimal(t.line, reading->status);
        append_area(t.line, reading->first_data, reading->first_len);
        append_area(t.line, reading->second_data, reading->second_len);
    }
    put_line(t, false);
}

} // namespace recorder
