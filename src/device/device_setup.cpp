#include "device/device_setup.h"

#include <sensorlib/tarq.h>

#include <cstdio>
#include <cstring>

#include "config/ini_config.h"
#include "device/separator.h"
#include "platform/console.h"
#include "readings/data_callback.h"

namespace {

// A refused debug level is reported but does not stop the set-up.
void set_debug_level() {
    const int32_t ret = TARQDebugLevel(ini_item.debug_level);
    if (ret != 0) {
        std::printf("TARQDebugLevel() failed ! (ret=%d)\n", ret);
        return;
    }
    std::puts("TARQDebugLevel() successfully !");
    print_separator();
}

bool open_device() {
    const int32_t ret = TARQOpenDevice();
    if (ret != 0) {
        std::printf("TARQOpenDevice() failed ! (ret=%d)\n", ret);
        wait_for_key();
        return false;
    }
    std::puts("TARQOpenDevice() successfully !");
    print_separator();
    return true;
}

void show_version() {
    char version[TARQ_VERSION_SIZE];
    std::memset(version, 0, sizeof version);
    if (TARQShowVer(version) != 0) {
        std::puts("TARQShowVer() failed !");
        return;
    }
    std::puts("TARQShowVer() successfully !");
    // Bounded: a version that fills the whole buffer has no NUL in it.
    std::printf("LIB ver: %.15s\n", version);
    print_separator();
}

const char *presence(uint32_t scan, uint32_t kind) {
    return (scan & kind) != 0 ? "Found" : "Not Found";
}

// The scan decides alone: bits we do not know are kept, so that the
// library sees exactly what it reported.
uint32_t scan_sensors() {
    uint32_t scan = 0;
    TARQQuery(&scan);
    std::puts("TARQQuery() successfully !");
    std::printf("HCHO : %s\n", presence(scan, SENSOR_HCHO));
    std::printf("PM   : %s\n", presence(scan, SENSOR_PM));
    std::printf("CO2  : %s\n", presence(scan, SENSOR_CO2));
    std::printf("CO   : %s\n", presence(scan, SENSOR_CO));
    std::printf("O3   : %s\n", presence(scan, SENSOR_O3));
    std::printf("TVOC : %s\n", presence(scan, SENSOR_TVOC));
    std::printf("TH   : %s\n", presence(scan, SENSOR_TH));
    print_separator();
    return scan;
}

uint32_t configured_sensors() {
    uint32_t mask = 0;
    mask |= ini_item.hcho ? SENSOR_HCHO : 0u;
    mask |= ini_item.pm ? SENSOR_PM : 0u;
    mask |= ini_item.co2 ? SENSOR_CO2 : 0u;
    mask |= ini_item.co ? SENSOR_CO : 0u;
    mask |= ini_item.o3 ? SENSOR_O3 : 0u;
    mask |= ini_item.tvoc ? SENSOR_TVOC : 0u;
    mask |= ini_item.th ? SENSOR_TH : 0u;
    return mask;
}

bool start_monitoring(MonitorParam *param) {
    if (TARQInit(1, param) != 0) {
        std::puts("TARQInit() failed !");
        return false;
    }
    std::puts("TARQInit() successfully !");
    print_separator();
    return true;
}

} // namespace

bool demo_tarq() {
    set_debug_level();
    if (!open_device()) {
        return false;
    }
    show_version();

    // memset rather than {}: the alignment bytes cross the library boundary
    // too and must be zero.
    MonitorParam param;
    std::memset(&param, 0, sizeof param);
    param.interval = ini_item.interval;
    param.check_status = ini_item.check_status ? 1 : 0;
    param.callback = data_cb_func;
    param.sensor_mask = ini_item.auto_scan ? scan_sensors() : configured_sensors();
    if (param.sensor_mask == 0) {
        return false;
    }
    show_sensor_info(param.sensor_mask);
    return start_monitoring(&param);
}
