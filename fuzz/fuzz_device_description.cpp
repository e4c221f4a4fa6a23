// The simulated device's description parser on arbitrary texts, with the
// promises its header makes checked on every result.
#include <string>

#include "broken_promise.h"
#include "device_description.h"

namespace {

constexpr const char *file_name = "fuzz.ini";

void check_device(const tarqsim::device_description &device) {
    if (device.version.size() > tarqsim::max_version_length) {
        broken("version too long");
    }
    uint32_t previous = 0;
    for (const tarqsim::sensor_description &sensor : device.sensors) {
        const uint32_t kind = sensor.kind;
        if (kind == 0 || (kind & (kind - 1)) != 0) {
            broken("kind is not one bit");
        }
        if (kind <= previous) {
            broken("sensors not in kind-bit order");
        }
        previous = kind;
        if (sensor.pid.size() > tarqsim::max_pid_length ||
            sensor.fw.size() > tarqsim::max_fw_length ||
            sensor.sn.size() > tarqsim::max_sn_length) {
            broken("identity text too long");
        }
        if (sensor.data.size() > tarqsim::max_data_length ||
            sensor.data2.size() > tarqsim::max_data_length) {
            broken("data area too long");
        }
        if (sensor.error_every != 0 && sensor.error_code == 0) {
            broken("injected errors without an error code");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size); // NUL-terminated copy
    tarqsim::device_description device;
    std::string error;
    if (tarqsim::parse_device_description(text.c_str(), file_name, device, error)) {
        check_device(device);
    } else {
        check_error_lines(error, file_name);
    }
    return 0;
}
