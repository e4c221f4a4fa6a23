// A client of a Server-Sent Events stream over loopback, as a browser's
// EventSource reads tarq-web's /api/events: each event with the moment its
// last byte was read. And one plain GET, for a document's bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct sse_event {
    std::optional<uint64_t> id; // events without an id: device, the first state, ping, skipped
    std::string name;
    std::string data;
    std::string text; // as it came, up to and with its blank line
    std::chrono::steady_clock::time_point at;
};

class event_client {
public:
    // Connects to 127.0.0.1:port and asks for the path; throws when it cannot.
    explicit event_client(int port, const std::string &path = "/api/events");
    event_client(event_client &&other) noexcept;
    event_client(const event_client &) = delete;
    event_client &operator=(const event_client &) = delete;
    ~event_client();

    int fd() const { return fd_; }
    // Reads what has come, without waiting; the events it completed go to
    // out. Throws when the answer is not 200; false once the stream ended.
    bool read_available(std::vector<sse_event> &out);

private:
    void take_events(std::vector<sse_event> &out);

    int fd_ = -1;
    bool head_read_ = false;
    std::string pending_;
};

// Reads the clients for up to `limit`, handing each event to on_event with
// its client's index, until done() is true. Throws when a stream ends.
void read_clients(std::vector<event_client> &clients, std::chrono::milliseconds limit,
                  const std::function<void(std::size_t, const sse_event &)> &on_event,
                  const std::function<bool()> &done);

// One GET of 127.0.0.1:port/path: the body; throws unless it is a 200.
std::string http_get(int port, const std::string &path);

// The same for an answer that does not end (a stream): its body as far as
// read when enough(body) first says so; throws when it ends before, or
// stays silent for 10 s.
std::string http_get_until(int port, const std::string &path,
                           const std::function<bool(const std::string &)> &enough);

} // namespace bench
