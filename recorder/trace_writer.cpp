#include "trace_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "complaint.h"
#include "hex_text.h"
#include "trace_clock.h"
#include "trace_format.h"
#include "trace_lines.h"

namespace recorder {

namespace {

constexpr std::size_t buffer_size = 1 << 18;

struct trace_file {
    std::mutex mutex; // one line at a time, times in file order
    std::FILE *file = nullptr;
    std::string path;
    tarqtrace::trace_clock times;
    std::string line; // reused: no allocation per callback once grown
    bool cut_reported = false;
};

// Never destroyed: callbacks may still arrive while the process exits;
// exit() flushes the stream itself.
trace_file &trace() {
    static trace_file *t = new trace_file;
    return *t;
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

void put_line(trace_file &t, bool flush = false) {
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

// One call line, formatted by format(line, microseconds since the start),
// flushed at once.
template <typename Format> void put_call(Format format) {
    trace_file &t = trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.file == nullptr) {
        return;
    }
    format(t.line, t.times.since_start());
    put_line(t, true);
}

} // namespace

bool open_trace(const char *path, std::string &error) {
    trace_file &t = trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::FILE *file = std::fopen(path, "w");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    std::setvbuf(file, nullptr, _IOFBF, buffer_size);
    std::string header;
    t.times.start(header);
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size() ||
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

void write_debug_level(int32_t status, int32_t level) {
    put_call([&](std::string &line, int64_t at) {
        tarqtrace::format_debug_level_call(line, at, status, level);
    });
}

void write_open(int32_t status) {
    put_call([&](std::string &line, int64_t at) { tarqtrace::format_open_call(line, at, status); });
}

void write_version(int32_t status, const char *version) {
    put_call([&](std::string &line, int64_t at) {
        tarqtrace::format_version_call(line, at, status, version);
    });
}

void write_query(int32_t status, const uint32_t *mask) {
    put_call([&](std::string &line, int64_t at) {
        tarqtrace::format_query_call(line, at, status, mask);
    });
}

void write_sensor_info(int32_t status, uint32_t kind, const SensorDesc *desc) {
    put_call([&](std::string &line, int64_t at) {
        tarqtrace::format_sensor_info_call(line, at, status, kind, desc);
    });
}

void write_init(int32_t status, int32_t flag) {
    put_call([&](std::string &line, int64_t at) {
        tarqtrace::format_init_call(line, at, status, flag);
    });
}

void write_close(int32_t status) {
    put_call(
        [&](std::string &line, int64_t at) { tarqtrace::format_close_call(line, at, status); });
}

void write_monitor(int slot, const MonitorParam *param) {
    trace_file &t = trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.times.monitor_starts(slot);
    if (t.file == nullptr) {
        return;
    }
    tarqtrace::format_monitor_line(t.line, t.times.since_start(), param);
    put_line(t);
}

void write_callback(int slot, int32_t error_code, uint32_t name, const SensorReading *reading) {
    trace_file &t = trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.file == nullptr) {
        return;
    }
    std::size_t left_out = tarqtrace::format_callback_line(t.line, t.times.since_monitor(slot),
                                                           error_code, name, reading);
    put_line(t);
    if (t.file == nullptr) {
        return;
    }
    if (left_out != 0 && !t.cut_reported) {
        // Said once: a device that hands over such areas does so every time.
        t.cut_reported = true;
        complain("a callback of kind " + tarqtrace::hex32(name) +
                 " handed over more data than a trace keeps (" +
                 std::to_string(tarqtrace::max_area_bytes) +
                 " bytes an area): " + std::to_string(left_out) +
                 " bytes are not recorded; later such areas are cut the same way, unreported");
    }
}

} // namespace recorder
