// tarq-web's settings: the [web] section of tarq-web.ini, checked whole
// before anything listens.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

inline constexpr int default_web_port = 8479;

struct web_config {
    std::string address = "127.0.0.1";       // loopback unless the file says otherwise
    int port = default_web_port;             // 0: any free port, said on start-up
    std::chrono::seconds history{24 * 3600}; // how long readings are kept
    std::string allow_origin;                // empty: no cross-origin reads
    std::vector<std::string> allowed_hosts;  // further names the Host header may give
    int max_connections = 64;
    int max_event_clients = 32;
    // For a request's head to arrive, and for each write to be taken.
    std::chrono::seconds request_timeout{10};
};

// Reads the [web] section of the file at path into config. Every problem
// is one line of problems, "<file>:<line>: <message>" (no line number for
// the file as a whole). A missing file is a problem only when required.
void load_web_config(const std::string &path, bool required, web_config &config,
                     std::vector<std::string> &problems);

// Whether the address is a loopback one (127.0.0.0/8, ::1, localhost).
bool is_loopback_address(const std::string &address);

// Files the process keeps open beside its connections: standard streams,
// the device, the listening socket, Asio's own, files read meanwhile.
inline constexpr int files_beside_connections = 32;

// max_connections within what the process may open (files: nothing when
// unlimited), leaving files_beside_connections for the rest; at least one.
int connections_within(int max_connections, std::optional<long long> files);
