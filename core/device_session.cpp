#include "device_session.h"

#include <cstdio>
#include <cstring>

#include "setup_file.h"
#include "utf8_text.h"

namespace {

void read_version(setup_observer &observer) {
    char version[TARQ_VERSION_SIZE];
    std::memset(version, 0, sizeof version);
    const int32_t status = TARQShowVer(version);
    observer.version_call(status, version);
    // Bounded: a version that fills the whole buffer has no NUL in it.
    const std::string text(version, strnlen(version, sizeof version - 1));
    observer.version(status, text.c_str());
}

// The scan decides alone: bits we do not know are kept, so that the
// library sees exactly what it reported.
uint32_t scan_sensors(setup_observer &observer) {
    uint32_t scan = 0;
    const int32_t status = TARQQuery(&scan);
    observer.query_call(status, scan);
    observer.scanned(scan);
    return scan;
}

std::string bounded(const char *field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

} // namespace

std::string identity_pid(const SensorDesc &desc) {
    return bounded(desc.pid, SENSOR_DESC_PID_SIZE - 1);
}

std::string identity_fw(const SensorDesc &desc) {
    return bounded(desc.fw_ver, SENSOR_DESC_FW_SIZE - 1);
}

std::string identity_serial(const SensorDesc &desc, identity_lines lines) {
    if (lines != identity_lines::raw_serial) {
        return bounded(desc.sn, SENSOR_DESC_SN_SIZE - 1);
    }
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", static_cast<unsigned char>(desc.sn[0]),
                  static_cast<unsigned char>(desc.sn[1]), static_cast<unsigned char>(desc.sn[2]),
                  static_cast<unsigned char>(desc.sn[3]));
    return text;
}

identity_texts shown_identity(const SensorDesc &desc, identity_lines lines) {
    identity_texts shown;
    if (lines != identity_lines::raw_serial) {
        shown.pid = utf8_text(identity_pid(desc));
        shown.fw = utf8_text(identity_fw(desc));
    }
    shown.sn = utf8_text(identity_serial(desc, lines));
    return shown;
}

void query_identities(uint32_t mask, setup_observer &observer) {
    // Cleared once and reused: a field the library leaves alone keeps what
    // an earlier kind's query put there.
    SensorDesc desc;
    std::memset(&desc, 0, sizeof desc);
    for (const sensor_kind &kind : sensor_kinds) {
        if ((mask & kind.kind) == 0) {
            continue;
        }
        observer.identity_asked(kind);
        desc.kind = kind.kind;
        const int32_t status = TARQSensorInfo(&desc);
        observer.identity(kind, status, desc);
    }
}

uint32_t open_and_choose_sensors(const ini_setting &config, setup_observer &observer) {
    const int32_t level = TARQDebugLevel(config.debug_level);
    observer.debug_level_call(config.debug_level, level);
    observer.debug_level(level);
    const int32_t opened = TARQOpenDevice();
    observer.opened(opened);
    if (opened != 0) {
        return 0;
    }
    read_version(observer);
    return config.auto_scan ? scan_sensors(observer) : enabled_sensors(config);
}

bool start_monitoring(const ini_setting &config, uint32_t mask, TARQDataCallback callback,
                      setup_observer &observer) {
    // memset rather than {}: the alignment bytes cross the library boundary
    // too and must be zero.
    MonitorParam param;
    std::memset(&param, 0, sizeof param);
    param.interval = config.interval;
    param.check_status = config.check_status ? 1 : 0;
    param.callback = callback;
    param.sensor_mask = mask;
    observer.monitoring(param);
    const int32_t started = TARQInit(1, &param);
    observer.started(started);
    return started == 0;
}

bool set_up_device(const ini_setting &config, TARQDataCallback callback, setup_observer &observer) {
    const uint32_t mask = open_and_choose_sensors(config, observer);
    if (mask == 0) {
        return false;
    }
    query_identities(mask, observer);
    return start_monitoring(config, mask, callback, observer);
}

bool set_up_device(const ini_setting &config, TARQDataCallback callback, device_facts &facts) {
    fact_keeper keeper(facts);
    return set_up_device(config, callback, keeper);
}

void stop_and_close_device() {
    TARQInit(0, nullptr);
    TARQCloseDevice();
}
