#include "device/device_setup.h"

#include <sensorlib/tarq.h>

#include <cstdio>

#include "config/ini_config.h"
#include "device/device_session.h"
#include "device/separator.h"
#include "platform/console.h"
#include "readings/data_callback.h"

namespace {

// A refused debug level is reported but does not stop the set-up.
void print_debug_level(void *, int32_t status) {
    if (status != 0) {
        std::printf("TARQDebugLevel() failed ! (ret=%d)\n", status);
        return;
    }
    std::puts("TARQDebugLevel() successfully !");
    print_separator();
}

void print_open(void *, int32_t status) {
    if (status != 0) {
        std::printf("TARQOpenDevice() failed ! (ret=%d)\n", status);
        wait_for_key();
        return;
    }
    std::puts("TARQOpenDevice() successfully !");
    print_separator();
}

void print_version(void *, int32_t status, const char *text) {
    if (status != 0) {
        std::puts("TARQShowVer() failed !");
        return;
    }
    std::puts("TARQShowVer() successfully !");
    std::printf("LIB ver: %s\n", text);
    print_separator();
}

const char *presence(uint32_t scan, uint32_t kind) {
    return (scan & kind) != 0 ? "Found" : "Not Found";
}

void print_scan(void *, uint32_t scan) {
    std::puts("TARQQuery() successfully !");
    std::printf("HCHO : %s\n", presence(scan, SENSOR_HCHO));
    std::printf("PM   : %s\n", presence(scan, SENSOR_PM));
    std::printf("CO2  : %s\n", presence(scan, SENSOR_CO2));
    std::printf("CO   : %s\n", presence(scan, SENSOR_CO));
    std::printf("O3   : %s\n", presence(scan, SENSOR_O3));
    std::printf("TVOC : %s\n", presence(scan, SENSOR_TVOC));
    std::printf("TH   : %s\n", presence(scan, SENSOR_TH));
    print_separator();
}

void print_start(void *, int32_t status) {
    if (status != 0) {
        std::puts("TARQInit() failed !");
        return;
    }
    std::puts("TARQInit() successfully !");
    print_separator();
}

} // namespace

bool demo_tarq() {
    setup_report report = identity_report();
    report.debug_level = print_debug_level;
    report.opened = print_open;
    report.version = print_version;
    report.scanned = print_scan;
    report.started = print_start;
    return set_up_device(ini_item, data_cb_func, report);
}
