#include "description_loader.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "debug_log.h"
#include "file_text.h"

namespace tarqsim {

namespace {

bool read_file(const char *path, std::string &text) {
    std::string reason;
    if (!tarqtrace::read_file_text(path, text, reason)) {
        error_line("%s: cannot read: %s", path, reason.c_str());
        return false;
    }
    return true;
}

void print_errors(const std::string &errors) {
    std::istringstream lines(errors);
    std::string line;
    while (std::getline(lines, line)) {
        error_line("%s", line.c_str());
    }
}

// The trace is named relative to the description's folder.
std::string trace_path(const char *description_path, const std::string &trace) {
    std::filesystem::path named(trace);
    if (named.is_absolute()) {
        return trace;
    }
    return (std::filesystem::path(description_path).parent_path() / named).string();
}

// A replayed device: its answers and callbacks from the trace alone.
bool load_trace(const char *description_path, const device_description &device,
                loaded_description &loaded) {
    std::string path = trace_path(description_path, device.trace);
    std::string text;
    if (!read_file(path.c_str(), text)) {
        return false;
    }
    tarqtrace::trace_recording trace;
    std::string errors;
    if (!tarqtrace::parse_trace(text, path.c_str(), trace, errors)) {
        print_errors(errors);
        return false;
    }
    loaded.answers = replayed_answers(trace);
    replay_plan plan{{}, {device.trace_loop, device.trace_speed, device.trace_start_ms * 1000}};
    if (const tarqtrace::recorded_session *session = tarqtrace::first_session(trace)) {
        plan.session = *session;
    }
    loaded.callbacks = std::move(plan);
    return true;
}

// The described device answers from its description; the default device
// is described too.
void describe(const device_description &device, loaded_description &loaded) {
    loaded.answers = described_answers(device);
    loaded.callbacks = room_source{device};
}

loaded_description load_or_refuse() {
    loaded_description loaded;
    describe(default_device(), loaded);
    const char *path = std::getenv("TARQ_SIM_DEVICE");
    if (path == nullptr || *path == '\0') {
        return loaded;
    }
    loaded.answers = {}; // an unusable description: only the debug level answers
    loaded.usable = false;
    std::string text;
    if (!read_file(path, text)) {
        return loaded;
    }
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        const auto before = text.begin() + static_cast<std::ptrdiff_t>(nul);
        const std::string line = std::to_string(1 + std::count(text.begin(), before, '\n'));
        error_line("%s:%s: NUL byte in the description", path, line.c_str());
        return loaded;
    }
    device_description device;
    std::string errors;
    if (!parse_device_description(text.c_str(), path, device, errors)) {
        print_errors(errors);
        return loaded;
    }
    if (!device.remote.text.empty()) {
        loaded.remote = true;
        loaded.callbacks = remote_source{device.remote};
    } else if (device.trace.empty()) {
        describe(device, loaded);
    } else if (!load_trace(path, device, loaded)) {
        return loaded;
    }
    loaded.usable = true;
    return loaded;
}

// Whatever goes wrong while loading leaves a device that does not open,
// never an exception through the library's C interface.
loaded_description load() {
    try {
        return load_or_refuse();
    } catch (const std::exception &e) {
        error_line("cannot load the device description: %s", e.what());
    } catch (...) {
        error_line("cannot load the device description");
    }
    loaded_description refused;
    refused.usable = false;
    return refused;
}

} // namespace

const loaded_description &current_description() {
    static std::once_flag once;
    static const loaded_description *loaded = nullptr;
    // Never destroyed: the monitor thread may still read it while the
    // process exits.
    std::call_once(once, [] { loaded = new loaded_description(load()); });
    return *loaded;
}

} // namespace tarqsim
