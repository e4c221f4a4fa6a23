/*
 * Prints the identity report by handing query_identities an observer: the heading goes out from
 * identity_asked, the result from identity, so the report takes its order from those calls.
 */
#include "device/sensor_info.h"

#include <sensorlib/tarq.h>

#include <cstdio>

#include "device/separator.h"
#include "device_session.h"

namespace {

class identity_printer : public setup_observer {
public:
    void identity_asked(const sensor_kind &kind) override {
        std::printf("\n[%s sensor information]\n", kind.name);
    }

    void identity(const sensor_kind &kind, int32_t status, const SensorDesc &desc) override {
        // After a failed query desc is not read, and no closing separator is printed.
        if (status != 0) {
            std::puts("TARQSensorInfo() failed !");
            return;
        }
        std::puts("TARQSensorInfo() successfully !");
        // A raw_serial kind gets the SN line alone; the status line needs text_and_status.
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
};

} // namespace

void show_sensor_info(uint32_t mask) {
    identity_printer printer;
    query_identities(mask, printer);
}
