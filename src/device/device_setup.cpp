/*
 * Runs the demo's set-up and prints how each step went. demo_tarq obtains a sensor mask, shows the
 * identities of those sensors and then starts monitoring with data_cb_func; one setup_printer
 * serves as observer for the first and last step. The settings come from ini_item, which has to be
 * loaded beforehand.
 */
#include "device/device_setup.h"

#include <sensorlib/tarq.h>

#include <cstdio>

#include "config/ini_config.h"
#include "console.h"
#include "device/sensor_info.h"
#include "device/separator.h"
#include "device_session.h"
#include "readings/data_callback.h"

namespace {

const char *presence(uint32_t scan, uint32_t kind) {
    return (scan & kind) != 0 ? "Found" : "Not Found";
}

// Every step's lines as it runs, but the identities: show_sensor_info
// prints those.
class setup_printer : public setup_observer {
public:
    // A refused debug level is reported but does not stop the set-up.
    void debug_level(int32_t status) override {
        if (status != 0) {
            std::printf("TARQDebugLevel() failed ! (ret=%d)\n", status);
            return;
        }
        std::puts("TARQDebugLevel() successfully !");
        print_separator();
    }

    void opened(int32_t status) override {
        if (status != 0) {
            std::printf("TARQOpenDevice() failed ! (ret=%d)\n", status);
            // Of the failures printed in this class, only this one waits for a key.
            wait_for_key();
            return;
        }
        std::puts("TARQOpenDevice() successfully !");
        print_separator();
    }

    void version(int32_t status, const char *text) override {
        if (status != 0) {
            std::puts("TARQShowVer() failed !");
            return;
        }
        std::puts("TARQShowVer() successfully !");
        std::printf("LIB ver: %s\n", text);
        print_separator();
    }

    // Gets a mask and no status, so the success line is printed even for a mask of 0, where every
    // kind shows as Not Found.
    void scanned(uint32_t scan) override {
        std::puts("TARQQuery() successfully !");
        for (const sensor_kind &kind : sensor_kinds) {
            std::printf("%-4s : %s\n", kind.name, presence(scan, kind.kind));
        }
        print_separator();
    }

    void started(int32_t status) override {
        if (status != 0) {
            std::puts("TARQInit() failed !");
            return;
        }
        std::puts("TARQInit() successfully !");
        print_separator();
    }
};

} // namespace

bool demo_tarq() {
    setup_printer printer;
    const uint32_t mask = open_and_choose_sensors(ini_item, printer);
    // Without a sensor there is nothing to identify or monitor, so neither later step runs.
    if (mask == 0) {
        return false;
    }
    show_sensor_info(mask);
    // Started last, so this session's callbacks cannot arrive while the identities are still being
    // shown.
    return start_monitoring(ini_item, mask, data_cb_func, printer);
}
