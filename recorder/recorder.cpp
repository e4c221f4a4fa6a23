// The recorder: a libtarq.so that stands in front of another
// build of the library, forwards all seven operations and every callback to
// it unchanged, and writes what came back into a trace file. The words for
// the library's codes (tarqsim_code_words, which our stand-in has and the
// maker's lacks) it hands on too, unrecorded: a program that looks them up
// by name finds the recorder's.
#include <sensorlib/tarq.h>
#include <sensorlib/tarq_code_words.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "complaint.h"
#include "platform/library_loader.h"
#include "trace_writer.h"

using namespace recorder;

namespace {

// What every operation returns when there is no library to forward to.
constexpr int32_t status_no_library = -1;

struct real_library {
    decltype(&TARQDebugLevel) debug_level = nullptr;
    decltype(&TARQOpenDevice) open_device = nullptr;
    decltype(&TARQShowVer) show_version = nullptr;
    decltype(&TARQQuery) query = nullptr;
    decltype(&TARQSensorInfo) sensor_info = nullptr;
    decltype(&TARQInit) init = nullptr;
    decltype(&TARQCloseDevice) close_device = nullptr;
    TarqCodeWordsFunction code_words = nullptr; // null when that build has none
};

template <typename F> bool find(void *library, const char *name, F &to) {
    to = reinterpret_cast<F>(library_symbol(library, name));
    return to != nullptr;
}

bool load_library(real_library &lib) {
    const char *path = std::getenv("TARQ_RECORD_LIBRARY");
    if (path == nullptr || *path == '\0') {
        complain("TARQ_RECORD_LIBRARY is not set: name the library to record");
        return false;
    }
    std::string error;
    void *library = open_library(path, error);
    if (library == nullptr) {
        complain(std::string("cannot load ") + path + ": " + error);
        return false;
    }
    if (!find(library, "TARQDebugLevel", lib.debug_level) ||
        !find(library, "TARQOpenDevice", lib.open_device) ||
        !find(library, "TARQShowVer", lib.show_version) || !find(library, "TARQQuery", lib.query) ||
        !find(library, "TARQSensorInfo", lib.sensor_info) || !find(library, "TARQInit", lib.init) ||
        !find(library, "TARQCloseDevice", lib.close_device)) {
        complain(std::string(path) + " lacks one of the seven operations");
        return false;
    }
    // A bare name can resolve to this very library, already loaded as libtarq.so.
    if (lib.open_device == &TARQOpenDevice) {
        complain(std::string(path) + " is the recorder itself: name the library to record");
        return false;
    }
    find(library, TARQ_CODE_WORDS_FUNCTION, lib.code_words); // optional: the maker's has none
    return true;
}

void start_trace() {
    const char *path = std::getenv("TARQ_RECORD_TRACE");
    if (path == nullptr || *path == '\0') {
        complain("TARQ_RECORD_TRACE is not set: nothing is recorded");
        return;
    }
    std::string error;
    if (!open_trace(path, error)) {
        complain(std::string("cannot write ") + path + ": " + error + ": nothing is recorded");
    }
}

// Loaded once, on the first call of any operation; nullptr when there is
// no library to forward to. Only function pointers: nothing to destroy at
// exit while a callback may still run.
const real_library *real() {
    static std::once_flag once;
    static real_library lib;
    static bool usable = false;
    std::call_once(once, [] {
        usable = load_library(lib);
        if (usable) {
            start_trace();
        }
    });
    return usable ? &lib : nullptr;
}

// A session's callbacks are timed from the monitor line of its slot. A new
// start takes the slot the running session does not hold, so that when the
// library refuses it, the running session's readings keep the timing they
// had. After a stop it takes the stopped session's slot: a reading that
// session still delivers then counts from the new monitor line, which it
// follows in the trace, as a reader files it.
// The slot of the session the library accepted, -1 when none runs, and that
// of the last one accepted. No lock is held across a call into the library:
// a callback may stop monitoring.
std::atomic<int> running_slot{-1};
std::atomic<int> last_accepted_slot{0};

// Each session's callbacks reach the program through a route of their own:
// the program's callback and the slot that times them. A new start never
// takes the route of the last session the library accepted, stopped or
// not: a library may deliver that session's last reading after a stop it
// returned from, and the reading must reach that session's callback.
struct route {
    std::atomic<TARQDataCallback> program_callback{nullptr};
    std::atomic<int> slot{0};
};
constexpr int route_count = 2;
route routes[route_count];
std::atomic<int> last_accepted_route{-1};

template <int r>
void recording_callback(int32_t error_code, uint32_t name, SensorReading *reading) {
    write_callback(routes[r].slot.load(), error_code, name, reading);
    routes[r].program_callback.load()(error_code, name, reading);
}

constexpr TARQDataCallback recording_callbacks[route_count] = {recording_callback<0>,
                                                               recording_callback<1>};

// Calls the real library, writes what the call did, and hands its status on.
template <typename Call, typename Write> int32_t recorded_call(Call call, Write write) {
    const real_library *lib = real();
    if (lib == nullptr) {
        return status_no_library;
    }
    const int32_t status = call(*lib);
    write(status);
    return status;
}

} // namespace

int32_t TARQDebugLevel(int32_t level) {
    return recorded_call([&](const real_library &lib) { return lib.debug_level(level); },
                         [&](int32_t status) { write_debug_level(status, level); });
}

int32_t TARQOpenDevice(void) {
    return recorded_call([](const real_library &lib) { return lib.open_device(); }, write_open);
}

int32_t TARQShowVer(char *version) {
    return recorded_call([&](const real_library &lib) { return lib.show_version(version); },
                         [&](int32_t status) { write_version(status, version); });
}

int32_t TARQQuery(uint32_t *attached_mask) {
    return recorded_call([&](const real_library &lib) { return lib.query(attached_mask); },
                         [&](int32_t status) { write_query(status, attached_mask); });
}

int32_t TARQSensorInfo(SensorDesc *desc) {
    const uint32_t kind = desc != nullptr ? desc->kind : 0; // as asked, before the answer
    return recorded_call([&](const real_library &lib) { return lib.sensor_info(desc); },
                         [&](int32_t status) { write_sensor_info(status, kind, desc); });
}

int32_t TARQInit(int32_t flag, MonitorParam *param) {
    const real_library *lib = real();
    if (lib == nullptr) {
        return status_no_library;
    }
    if (flag != 1) {
        int32_t status = lib->init(flag, param);
        write_init(status, flag);
        if (flag == 0 && status == 0) {
            running_slot = -1;
        }
        return status;
    }
    // The library gets a copy whose callback records before it hands on.
    const int running = running_slot;
    const int slot = running >= 0 ? 1 - running : last_accepted_slot.load();
    const int r = last_accepted_route == 0 ? 1 : 0;
    MonitorParam recorded{};
    MonitorParam *forwarded = nullptr;
    if (param != nullptr) {
        recorded = *param;
        if (param->callback != nullptr) {
            routes[r].program_callback.store(param->callback);
            routes[r].slot.store(slot);
            recorded.callback = recording_callbacks[r];
        }
        forwarded = &recorded;
    }
    write_monitor(slot, param);
    int32_t status = lib->init(flag, forwarded);
    write_init(status, 1);
    if (status == 0) {
        running_slot = slot;
        last_accepted_slot = slot;
        last_accepted_route = r;
    }
    return status;
}

int32_t TARQCloseDevice(void) {
    return recorded_call([](const real_library &lib) { return lib.close_device(); },
                         [](int32_t status) {
                             write_close(status);
                             if (status == 0) {
                                 running_slot = -1;
                             }
                         });
}

extern "C" TARQ_API const TarqCodeWords *tarqsim_code_words(void) {
    static_assert(std::is_same_v<decltype(&tarqsim_code_words), TarqCodeWordsFunction>,
                  "the type programs look it up as");
    const real_library *lib = real();
    return lib != nullptr && lib->code_words != nullptr ? lib->code_words() : nullptr;
}
