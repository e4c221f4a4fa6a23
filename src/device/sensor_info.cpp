#include <sensorlib/tarq.h>

#include <cstdio>
#include <cstring>

#include "device/device_setup.h"
#include "device/separator.h"

namespace {

enum class identity_lines { text, text_and_status, raw_serial };

struct kind_report {
    uint32_t kind;
    const char *heading;
    identity_lines lines;
};

// In the order every report walks the kinds.
constexpr kind_report reports[] = {
    {SENSOR_HCHO, "\n[HCHO sensor information]", identity_lines::text},
    {SENSOR_PM, "\n[PM sensor information]", identity_lines::text},
    {SENSOR_CO2, "\n[CO2 sensor information]", identity_lines::text_and_status},
    {SENSOR_CO, "\n[CO sensor information]", identity_lines::text_and_status},
    {SENSOR_O3, "\n[O3 sensor information]", identity_lines::text_and_status},
    {SENSOR_TVOC, "\n[TVOC sensor information]", identity_lines::text_and_status},
    {SENSOR_TH, "\n[TH sensor information]", identity_lines::raw_serial},
};

unsigned raw_byte(char c) {
    return static_cast<unsigned char>(c);
}

// Every text field is bounded by its width: the library may fill one to
// the brim, leaving no NUL in it.
void print_identity(const SensorDesc &desc, identity_lines lines) {
    if (lines == identity_lines::raw_serial) {
        std::printf("SN         : %02X%02X%02X%02X\n", raw_byte(desc.sn[0]), raw_byte(desc.sn[1]),
                    raw_byte(desc.sn[2]), raw_byte(desc.sn[3]));
        return;
    }
    std::printf("PID        : %.8s\n", desc.pid);
    std::printf("FW version : %.8s\n", desc.fw_ver);
    std::printf("SN         : %.16s\n", desc.sn);
    if (lines == identity_lines::text_and_status) {
        std::printf("Status     : %d\n", static_cast<int>(desc.status));
    }
}

} // namespace

void show_sensor_info(uint32_t mask) {
    // Cleared once and reused: a field the library leaves alone keeps what
    // an earlier kind's query put there.
    SensorDesc desc;
    std::memset(&desc, 0, sizeof desc);
    for (const kind_report &report : reports) {
        if ((mask & report.kind) == 0) {
            continue;
        }
        std::puts(report.heading);
        desc.kind = report.kind;
        if (TARQSensorInfo(&desc) != 0) {
            std::puts("TARQSensorInfo() failed !");
            continue;
        }
        std::puts("TARQSensorInfo() successfully !");
        print_identity(desc, report.lines);
        print_separator();
    }
}
