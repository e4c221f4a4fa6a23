// The device's set-up and shutdown, shared by every program of ours: each
// step calls the library as the set-up needs, and reports what came back
// through a table of the program's own functions, which print it (tarq-demo)
// or keep it (tarq-top). Nothing here prints.
#pragma once

#include <sensorlib/tarq.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/ini_config.h"

// Which identity fields a kind has: TH's serial is four raw bytes.
enum class identity_lines { text, text_and_status, raw_serial };

struct sensor_kind {
    uint32_t kind;
    const char *name;
    identity_lines lines;
};

// In the order every report walks the kinds.
inline constexpr sensor_kind sensor_kinds[] = {
    {SENSOR_HCHO, "HCHO", identity_lines::text},
    {SENSOR_PM, "PM", identity_lines::text},
    {SENSOR_CO2, "CO2", identity_lines::text_and_status},
    {SENSOR_CO, "CO", identity_lines::text_and_status},
    {SENSOR_O3, "O3", identity_lines::text_and_status},
    {SENSOR_TVOC, "TVOC", identity_lines::text_and_status},
    {SENSOR_TH, "TH", identity_lines::raw_serial},
};

// The text fields bounded by their widths (the library may fill one to the
// brim, leaving no NUL); TH's serial as eight hex digits.
std::string identity_pid(const SensorDesc &desc);
std::string identity_fw(const SensorDesc &desc);
std::string identity_serial(const SensorDesc &desc, identity_lines lines);

// What each step reports; user is handed back unchanged. Every member is
// called, none may be null.
struct setup_report {
    void *user;
    void (*debug_level)(void *user, int32_t status);
    void (*opened)(void *user, int32_t status);
    void (*version)(void *user, int32_t status, const char *text);
    void (*scanned)(void *user, uint32_t mask);
    void (*identity_asked)(void *user, const sensor_kind &kind); // before the query
    void (*identity)(void *user, const sensor_kind &kind, int32_t status, const SensorDesc &desc);
    void (*started)(void *user, int32_t status);
};

// Sets the debug level, opens the device, reads the version, chooses the
// sensors (the scan when auto_scan is on, else those enabled), queries
// their identities and starts monitoring with callback. A refused debug
// level or version does not stop it. True exactly when monitoring started;
// false also when no sensor is chosen (nothing is reported for that).
bool set_up_device(const ini_setting &config, TARQDataCallback callback,
                   const setup_report &report);

struct identity_row {
    sensor_kind kind;
    int32_t status;
    SensorDesc desc;
};

// What the set-up learnt of the device, for the programs that keep it
// rather than print it.
struct device_facts {
    int32_t version_status = 0;
    std::string version;
    uint32_t mask = 0; // the scan's, and every kind whose identity was asked
    std::vector<identity_row> identities;
    const char *failed_step = nullptr; // the operation that stopped the set-up
    int32_t failed_status = 0;
};

// A report that keeps everything in facts, which must outlive it.
setup_report keeping_report(device_facts &facts);

// Queries the identity of every kind whose bit is set in mask, in the
// order of sensor_kinds, reporting each through identity_asked and identity.
void query_identities(uint32_t mask, const setup_report &report);

// Stops monitoring and closes the device: harmless in every state.
void stop_and_close_device();
