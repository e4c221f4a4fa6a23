/*
 * Fills the process-wide ini_item from setup.ini and prints it back as a fixed block.
 * get_ini_setting has to run before print_config for the block to show the file's values.
 */
#include "config/ini_config.h"

#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "sensor_kinds.h"

ini_setting ini_item;

namespace {

const char *true_false(bool flag) {
    return flag ? "True" : "False";
}

} // namespace

void get_ini_setting() {
    // Line failures are ignored: every recognised pair has taken effect.
    if (parse_setup_file("setup.ini", ini_item) < 0) {
        std::puts("Open setup.ini failed");
        wait_for_key();
        std::exit(1);
    }
}

void print_config() {
    const ini_setting &c = ini_item;
    std::puts("\nConfig");
    std::puts("----------------------------------");
    std::puts("[setting]");
    std::printf("debug_level : %d\n", c.debug_level);
    std::puts("");
    std::puts("[monitor]");
    std::printf("interval     : %d\n", c.interval);
    std::printf("auto_scan    : %s\n", true_false(c.auto_scan));
    std::printf("check_status : %s\n", true_false(c.check_status));
    std::puts("");
    std::puts("[sensor]");
    // The table sets the order of these lines. Each row's enabled is a pointer to member, so
    // c.*kind.enabled reads the flag belonging to that row's key.
    for (const sensor_kind &kind : sensor_kinds) {
        std::printf("%-12s : %s\n", kind.ini_key, true_false(c.*kind.enabled));
    }
    std::puts("");
    std::puts("----------------------------------\n");
}
