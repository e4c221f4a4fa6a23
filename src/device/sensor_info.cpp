#include <sensorlib/tarq.h>

#include <cstdio>

#include "device/device_session.h"
#include "device/device_setup.h"
#include "device/separator.h"

namespace {

void print_heading(void *, const sensor_kind &kind) {
    std::printf("\n[%s sensor information]\n", kind.name);
}

void print_identity(void *, const sensor_kind &kind, int32_t status, const SensorDesc &desc) {
    if (status != 0) {
        std::puts("TARQSensorInfo() failed !");
        return;
    }
    std::puts("TARQSensorInfo() successfully !");
    if (kind.lines != identity_lines::raw_serial) {
        std::printf("PID        : %s\n", identity_pid(desc).c_str());
        std::printf("FW version : %s\n", identity_fw(desc).c_str());
    }
    std::printf("SN         : %s\n", identity_serial(desc, kind.lines).c_str());
    if (kind.lines == identity_lines::text_and_status) {
        std::printf("Status     : %d\n", static_cast<int>(desc.status));
    }
    print_separator();
}

void print_nothing(void *, int32_t) {}
void print_no_version(void *, int32_t, const char *) {}
void print_no_scan(void *, uint32_t) {}

} // namespace

setup_report identity_report() {
    return {nullptr,       print_nothing, print_nothing,  print_no_version,
            print_no_scan, print_heading, print_identity, print_nothing};
}

void show_sensor_info(uint32_t mask) {
    query_identities(mask, identity_report());
}
