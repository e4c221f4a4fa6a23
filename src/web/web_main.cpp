// tarq-web: the device's readings in a browser and in Prometheus.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "device_session.h"
#include "http_server.h"
#include "net_limits.h"
#include "program.h"
#include "session_trace.h"
#include "setup_file.h"
#include "web_config.h"
#include "web_state.h"

namespace {

constexpr int exit_device = 1; // the device did not open or start
constexpr int exit_config = 2; // wrong arguments or configuration: nothing served

// Events a client that reconnects can still be given.
constexpr std::size_t events_kept = 4096;

console_stop stop;
// Set once the server listens, while the library's thread may already be
// calling back; cleared once monitoring has stopped.
std::atomic<web_server *> server{nullptr};
std::atomic<web_state *> serving_state{nullptr};

int on_console_event(uint32_t code) {
    stop.on_event(code, std::chrono::seconds(3));
    if (stop.finished()) {
        wait_for_the_end(); // main's exit, with its status, ends the process
    }
    return 1;
}

extern "C" void web_data_callback(int32_t error_code, uint32_t name, SensorReading *reading) {
    web_state *state = serving_state.load();
    if (state == nullptr) {
        return; // before the server listens: nowhere to keep it yet
    }
    server.load()->publish_trace(error_code, name, reading); // as it came, before it is read
    std::vector<web_event> made =
        state->on_callback(error_code, name, reading, std::chrono::system_clock::now());
    if (!made.empty()) {
        server.load()->publish(std::move(made));
    }
}

bool read_configuration(const program_options &args, ini_setting &setup, web_config &web) {
    std::vector<std::string> problems;
    if (parse_setup_file(args.setup, setup) < 0) {
        problems.push_back(std::string(args.setup) + ": cannot read; " + setup_file_hint());
    }
    load_web_config(args.config, args.config_named, web, problems);
    for (const std::string &problem : problems) {
        std::fprintf(stderr, "tarq-web: %s\n", problem.c_str());
    }
    return problems.empty();
}

// Keeps max_connections within what the process may open, and says so
// when it lowers it.
void fit_connections_to_files(web_config &web) {
    const std::optional<long long> files = open_files_limit();
    const int fitted = connections_within(web.max_connections, files);
    if (fitted != web.max_connections) {
        std::fprintf(stderr,
                     "tarq-web: max_connections lowered from %d to %d: the process may open %lld "
                     "files (ulimit -n)\n",
                     web.max_connections, fitted, *files);
        web.max_connections = fitted;
    }
}

// Readings that come before the state is made (the first round at most)
// are left out: there is nowhere to keep them yet.
int serve(const program_options &args, const ini_setting &setup, web_config web) {
    fit_connections_to_files(web);
    device_facts facts;
    fact_keeper keeper(facts);
    session_trace trace; // its start line: now, as a recorder's would be
    observer_pair observers(keeper, trace);
    if (!set_up_device(setup, web_data_callback, observers)) {
        report_setup_failure("tarq-web", facts);
        return exit_device;
    }
    auto state = std::make_unique<web_state>(facts, setup.check_status, web.history, events_kept,
                                             std::chrono::milliseconds(setup.interval));
    server_limits limits;
    limits.read_timeout = web.request_timeout;
    limits.write_timeout = web.request_timeout;
    web_server http(*state, web, limits);
    http.serve_trace(trace);
    std::string problem;
    if (!http.listen(problem)) {
        std::fprintf(stderr, "tarq-web: %s\n", problem.c_str());
        return exit_config;
    }
    server = &http;
    serving_state = state.get();
    if (!http.start(problem)) {
        std::fprintf(stderr, "tarq-web: %s\n", problem.c_str());
        stop_and_close_device(); // no callback comes after this
        serving_state = nullptr;
        server = nullptr;
        return exit_device;
    }
    if (!is_loopback_address(web.address)) {
        std::printf("tarq-web: listening beyond this machine, on %s port %d (listen in %s)\n",
                    web.address.c_str(), http.port(), args.config);
    }
    std::printf("tarq-web: open %s\n", http.address_to_open().c_str());
    std::fflush(stdout);
    stop.wait();
    stop_and_close_device(); // no callback comes after this
    serving_state = nullptr;
    http.stop();
    server = nullptr;
    return 0;
}

} // namespace

constexpr const char help_text[] =
    "Serves the module's readings: a live page, JSON, a live trace and Prometheus metrics.\n"
    "  -s SETUP   the device settings (default: setup.ini)\n"
    "  -c FILE    the server's settings, section [web] (default: tarq-web.ini)\n"
    "  -h, --help this text\n"
    "  --version  the program's version\n"
    "See tarq-web(1).\n";

int main(int argc, char **argv) {
    program_options args;
    if (const int status = read_program_options(
            argc, argv, {"tarq-web", "[-s SETUP] [-c FILE]", "tarq-web.ini", {}, help_text}, args);
        status >= 0) {
        return status;
    }
    ini_setting setup;
    web_config web;
    if (!read_configuration(args, setup, web)) {
        return exit_config;
    }
    register_console_handler(on_console_event);
    const int status = serve(args, setup, web);
    stop_and_close_device();
    std::fflush(stdout);
    std::fflush(stderr);
    stop.finish();
    return status;
}
