// tarq-web's HTTP server (Boost.Beast over Asio, one thread of its own):
// the page, the JSON documents, the events and the metrics, within bounds
// on the request head, time and connections.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "session_trace.h"
#include "web_config.h"
#include "web_state.h"

struct server_limits {
    std::size_t header_bytes = 8192;
    std::chrono::seconds read_timeout{10};  // a whole request head
    std::chrono::seconds write_timeout{10}; // each write, events included
    std::chrono::seconds ping{15};
    std::size_t queued_events = 256; // per event client, beyond which it skips
    // Per trace client, beyond either of which it is cut off.
    std::size_t queued_trace_lines = 8192;
    std::size_t queued_trace_bytes = 2 * 1024 * 1024;
    std::size_t send_buffer = 64 * 1024; // each event client's socket's
};

class web_server {
public:
    web_server(web_state &state, const web_config &config, const server_limits &limits = {});
    ~web_server();
    web_server(const web_server &) = delete;
    web_server &operator=(const web_server &) = delete;

    // Binds and listens: false, with why, when it cannot.
    bool listen(std::string &problem);
    // Where to point a browser, e.g. http://127.0.0.1:8479/
    // (the loopback address when it listens on every one).
    std::string address_to_open() const;
    // The port it listens on, the one taken when asked for any.
    int port() const;
    // Serves on a thread of its own until stop: false, with why, when that
    // thread cannot be made.
    bool start(std::string &problem);
    // From any thread: never blocks on a client.
    void publish(std::vector<web_event> events);
    // Serves /api/trace from trace, which must outlive the server: call
    // before start. Without it, /api/trace is not found.
    void serve_trace(const session_trace &trace);
    // From the library's thread: one callback's record to every trace
    // client; never blocks on a client, formats nothing while there is none.
    void publish_trace(int32_t error_code, uint32_t kind, const SensorReading *reading);
    void stop();

    struct impl;

private:
    std::unique_ptr<impl> impl_;
};
