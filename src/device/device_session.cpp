/*
 * Runs the library's set-up sequence and passes each result to the functions in a setup_report.
 * set_up_device goes from debug level to open, version, sensor mask, identities and monitoring; a
 * failed open or an empty mask ends it early. The keep_ functions are one such table: they get a
 * device_facts back through user and store the results there. Stopping and closing is a separate
 * call that needs no state from here.
 */
#include "device/device_session.h"

#include <cstdio>
#include <cstring>

namespace {

// Builds the mask from the setup flags: with only co2 and th on it is SENSOR_CO2 | SENSOR_TH. With
// none on it is 0, which ends the set-up.
uint32_t configured_sensors(const ini_setting &config) {
    uint32_t mask = 0;
    mask |= config.hcho ? SENSOR_HCHO : 0u;
    mask |= config.pm ? SENSOR_PM : 0u;
    mask |= config.co2 ? SENSOR_CO2 : 0u;
    mask |= config.co ? SENSOR_CO : 0u;
    mask |= config.o3 ? SENSOR_O3 : 0u;
    mask |= config.tvoc ? SENSOR_TVOC : 0u;
    mask |= config.th ? SENSOR_TH : 0u;
    return mask;
}

void read_version(const setup_report &report) {
    char version[TARQ_VERSION_SIZE];
    // Zeroed so that the report gets an empty text if the call writes nothing.
    std::memset(version, 0, sizeof version);
    const int32_t status = TARQShowVer(version);
    // Bounded: a version that fills the whole buffer has no NUL in it.
    const std::string text(version, strnlen(version, sizeof version - 1));
    report.version(report.user, status, text.c_str());
}

// The scan decides alone: bits we do not know are kept, so that the
// library sees exactly what it reported.
uint32_t scan_sensors(const setup_report &report) {
    // Starts at 0 because the query's status is not looked at: a mask left unwritten then counts
    // as no sensors.
    uint32_t scan = 0;
    TARQQuery(&scan);
    report.scanned(report.user, scan);
    return scan;
}

int32_t start_monitoring(const ini_setting &config, uint32_t mask, TARQDataCallback callback) {
    // memset rather than {}: the alignment bytes cross the library boundary
    // too and must be zero.
    MonitorParam param;
    std::memset(&param, 0, sizeof param);
    param.interval = config.interval;
    param.check_status = config.check_status ? 1 : 0;
    param.callback = callback;
    param.sensor_mask = mask;
    return TARQInit(1, &param);
}

// These two steps leave nothing in the facts, but the table may not hold a null, so they get empty
// functions.
void keep_nothing(void *, int32_t) {}
void keep_no_kind(void *, const sensor_kind &) {}

void keep_version(void *user, int32_t status, const char *text) {
    auto &facts = *static_cast<device_facts *>(user);
    facts.version_status = status;
    facts.version = text;
}

void keep_scan(void *user, uint32_t mask) {
    static_cast<device_facts *>(user)->mask = mask;
}

void keep_identity(void *user, const sensor_kind &kind, int32_t status, const SensorDesc &desc) {
    auto &facts = *static_cast<device_facts *>(user);
    // Stored by value: query_identities reuses one desc for every kind, so a reference would show
    // the last answer.
    facts.identities.push_back({kind, status, desc});
    facts.mask |= kind.kind; // also the kinds chosen without a scan
}

void keep_open(void *user, int32_t status) {
    if (status != 0) {
        auto &facts = *static_cast<device_facts *>(user);
        // A string literal, so the pointer stays valid for as long as the facts do.
        facts.failed_step = "TARQOpenDevice";
        facts.failed_status = status;
    }
}

void keep_start(void *user, int32_t status) {
    if (status != 0) {
        auto &facts = *static_cast<device_facts *>(user);
        facts.failed_step = "TARQInit";
        facts.failed_status = status;
    }
}

// Copies up to the first NUL, or size characters when there is none. Callers pass the field's size
// constant less one.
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
    // Four bytes at two digits each, plus the NUL. The casts to unsigned char stop a byte such as
    // FF from being sign-extended to FFFFFFFF: 0A FF 01 20 gives "0AFF0120".
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", static_cast<unsigned char>(desc.sn[0]),
                  static_cast<unsigned char>(desc.sn[1]), static_cast<unsigned char>(desc.sn[2]),
                  static_cast<unsigned char>(desc.sn[3]));
    return text;
}

setup_report keeping_report(device_facts &facts) {
    // Filled by position, so the order must follow the members of setup_report.
    return {&facts,    keep_nothing, keep_open,     keep_version,
            keep_scan, keep_no_kind, keep_identity, keep_start};
}

void query_identities(uint32_t mask, const setup_report &report) {
    // Cleared once and reused: a field the library leaves alone keeps what
    // an earlier kind's query put there.
    SensorDesc desc;
    std::memset(&desc, 0, sizeof desc);
    for (const sensor_kind &kind : sensor_kinds) {
        if ((mask & kind.kind) == 0) {
            continue;
        }
        report.identity_asked(report.user, kind);
        desc.kind = kind.kind;
        const int32_t status = TARQSensorInfo(&desc);
        report.identity(report.user, kind, status, desc);
    }
}

bool set_up_device(const ini_setting &config, TARQDataCallback callback,
                   const setup_report &report) {
    report.debug_level(report.user, TARQDebugLevel(config.debug_level));
    const int32_t opened = TARQOpenDevice();
    report.opened(report.user, opened);
    if (opened != 0) {
        return false;
    }
    read_version(report);
    // With auto_scan on, the per-sensor flags in config are not consulted at all.
    const uint32_t mask = config.auto_scan ? scan_sensors(report) : configured_sensors(config);
    if (mask == 0) {
        return false;
    }
    query_identities(mask, report);
    const int32_t started = start_monitoring(config, mask, callback);
    report.started(report.user, started);
    return started == 0;
}

// Monitoring is stopped before the device is closed, and both statuses are dropped.
void stop_and_close_device() {
    TARQInit(0, nullptr);
    TARQCloseDevice();
}
