#include <chrono>
#include <thread>

#include "config/ini_config.h"
#include "console.h"
#include "device/device_setup.h"
#include "main/stop.h"

int main() {
    get_ini_setting();
    print_config();
    isRunning = demo_tarq();
    // Only now: a Ctrl+C during the set-up has the default effect.
    register_console_handler(end_tarq);
    while (isRunning) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    end_tarq(STOP_FROM_MAIN);
    wait_for_enter();
    return 0;
}
