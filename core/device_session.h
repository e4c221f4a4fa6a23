// The device's set-up and shutdown, shared by every program of ours: each
// step calls the library as the set-up needs and tells an observer what
// came back, which prints it (tarq-demo) or keeps it (the others). Nothing
// here prints.
#pragma once

#include <sensorlib/tarq.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sensor_kinds.h"
#include "setup_record.h"

// The text fields bounded by their widths (the library may fill one to the
// brim, leaving no NUL); TH's serial as eight hex digits.
std::string identity_pid(const SensorDesc &desc);
std::string identity_fw(const SensorDesc &desc);
std::string identity_serial(const SensorDesc &desc, identity_lines lines);

// An identity as the programs that pass it on show it (tarq-demo prints the
// bytes as they are): each text valid UTF-8 by utf8_text's rule; pid and fw
// empty for a kind whose identity is its serial alone.
struct identity_texts {
    std::string pid;
    std::string fw;
    std::string sn;
};
identity_texts shown_identity(const SensorDesc &desc, identity_lines lines);

// What each step reports. A user overrides what it needs; the rest does
// nothing.
class setup_observer {
public:
    virtual ~setup_observer() = default;
    virtual void debug_level(int32_t /*status*/) {}
    virtual void opened(int32_t /*status*/) {}
    virtual void version(int32_t /*status*/, const char * /*text*/) {}
    virtual void scanned(uint32_t /*mask*/) {}
    virtual void identity_asked(const sensor_kind & /*kind*/) {} // before the query
    virtual void identity(const sensor_kind & /*kind*/, int32_t /*status*/,
                          const SensorDesc & /*desc*/) {}
    virtual void started(int32_t /*status*/) {}

    // The calls as they came back, for an observer that keeps the calls
    // themselves (a trace): what the steps above leave out.
    virtual void debug_level_call(int32_t /*level*/, int32_t /*status*/) {}
    // The whole TARQ_VERSION_SIZE buffer, which may hold no NUL.
    virtual void version_call(int32_t /*status*/, const char * /*buffer*/) {}
    virtual void query_call(int32_t /*status*/, uint32_t /*mask*/) {}
    // Just before TARQInit(1), with what it is given.
    virtual void monitoring(const MonitorParam & /*param*/) {}
};

// Tells both observers everything, first then second.
class observer_pair : public setup_observer {
public:
    observer_pair(setup_observer &first, setup_observer &second) : a_(first), b_(second) {}
    void debug_level(int32_t status) override { both(&setup_observer::debug_level, status); }
    void opened(int32_t status) override { both(&setup_observer::opened, status); }
    void version(int32_t status, const char *text) override {
        both(&setup_observer::version, status, text);
    }
    void scanned(uint32_t mask) override { both(&setup_observer::scanned, mask); }
    void identity_asked(const sensor_kind &kind) override {
        both(&setup_observer::identity_asked, kind);
    }
    void identity(const sensor_kind &kind, int32_t status, const SensorDesc &desc) override {
        both(&setup_observer::identity, kind, status, desc);
    }
    void started(int32_t status) override { both(&setup_observer::started, status); }
    void debug_level_call(int32_t level, int32_t status) override {
        both(&setup_observer::debug_level_call, level, status);
    }
    void version_call(int32_t status, const char *buffer) override {
        both(&setup_observer::version_call, status, buffer);
    }
    void query_call(int32_t status, uint32_t mask) override {
        both(&setup_observer::query_call, status, mask);
    }
    void monitoring(const MonitorParam &param) override {
        both(&setup_observer::monitoring, param);
    }

private:
    template <typename Step, typename... Args> void both(Step step, const Args &...args) {
        (a_.*step)(args...);
        (b_.*step)(args...);
    }
    setup_observer &a_;
    setup_observer &b_;
};

// Sets the debug level, opens the device, reads the version, chooses the
// sensors (the scan when auto_scan is on, else those enabled), queries
// their identities and starts monitoring with callback. A refused debug
// level or version does not stop it. True exactly when monitoring started;
// false also when no sensor is chosen (nothing is reported for that).
bool set_up_device(const ini_setting &config, TARQDataCallback callback, setup_observer &observer);

// set_up_device's steps up to the identities: the sensors chosen, or 0 when
// the device did not open or no sensor is chosen (the set-up ends there).
uint32_t open_and_choose_sensors(const ini_setting &config, setup_observer &observer);

// set_up_device's last step: monitoring mask with callback. True when it
// started.
bool start_monitoring(const ini_setting &config, uint32_t mask, TARQDataCallback callback,
                      setup_observer &observer);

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

// An observer that keeps everything in facts, which must outlive it.
class fact_keeper : public setup_observer {
public:
    explicit fact_keeper(device_facts &facts) : facts_(facts) {}
    void opened(int32_t status) override { failed_if(status, "TARQOpenDevice"); }
    void version(int32_t status, const char *text) override {
        facts_.version_status = status;
        facts_.version = text;
    }
    void scanned(uint32_t mask) override { facts_.mask = mask; }
    void identity(const sensor_kind &kind, int32_t status, const SensorDesc &desc) override {
        facts_.identities.push_back({kind, status, desc});
        facts_.mask |= kind.kind; // also the kinds chosen without a scan
    }
    void started(int32_t status) override { failed_if(status, "TARQInit"); }

private:
    void failed_if(int32_t status, const char *step) {
        if (status != 0) {
            facts_.failed_step = step;
            facts_.failed_status = status;
        }
    }
    device_facts &facts_;
};

// set_up_device, keeping what it learnt in facts.
bool set_up_device(const ini_setting &config, TARQDataCallback callback, device_facts &facts);

// Queries the identity of every kind whose bit is set in mask, in the
// order of sensor_kinds, reporting each through identity_asked and identity.
void query_identities(uint32_t mask, setup_observer &observer);

// Stops monitoring and closes the device: harmless in every state.
void stop_and_close_device();
