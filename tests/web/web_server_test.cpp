// tarq-web's server against clients on loopback, in the test's process: a
// thread of the test stands in for the library's, publishing events while
// clients read slowly, never read, come and go, or ask odd things.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_server.h"
#include "sensor_kinds.h"
#include "session_trace.h"
#include "trace_parser.h"
#include "web_state.h"

namespace {

using namespace std::chrono_literals;

device_facts one_sensor() {
    device_facts facts;
    facts.version = "SIM 1";
    facts.mask = SENSOR_CO2;
    SensorDesc co2{};
    co2.kind = SENSOR_CO2;
    facts.identities.push_back({*find_kind(SENSOR_CO2), 0, co2});
    return facts;
}

// A server on a free loopback port, over a state of its own.
struct served {
    explicit served(const server_limits &limits = {}, web_config config = {},
                    const session_trace *trace = nullptr)
        : state(one_sensor(), true, std::chrono::hours(1), 16),
          server(state, with_any_port(config), limits) {
        if (trace != nullptr) {
            server.serve_trace(*trace);
        }
        std::string problem;
        EXPECT_TRUE(server.listen(problem)) << problem;
        EXPECT_TRUE(server.start(problem)) << problem;
    }
    static web_config with_any_port(web_config config) {
        config.port = 0;
        return config;
    }
    web_state state;
    web_server server;
};

// One client socket; the receive buffer set before it connects, when asked.
class client {
public:
    explicit client(int port, int receive_buffer = 0) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        if (receive_buffer > 0) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
    }
    ~client() { close(fd_); }
    client(const client &) = delete;
    client &operator=(const client &) = delete;

    bool connected() const { return connected_; }

    void send_text(const std::string &text) const {
        ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }

    // Up to `most` bytes, waiting up to `wait` for any; nothing once the
    // server has closed (or after the wait).
    std::optional<std::string> read_some(std::size_t most, std::chrono::milliseconds wait) const {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
            return std::string{};
        }
        std::string bytes(most, '\0');
        const ssize_t got = recv(fd_, bytes.data(), most, 0);
        if (got <= 0) {
            return std::nullopt;
        }
        bytes.resize(static_cast<std::size_t>(got));
        return bytes;
    }

    // Reads until text appears (true) or the server closes (false).
    // Within a generous wait in all: pings would keep a stream going for ever.
    bool read_until(const std::string &text, std::string &got) const {
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (got.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > give_up) {
                return false;
            }
            const std::optional<std::string> more = read_some(4096, 30s);
            if (!more || more->empty()) {
                return false;
            }
            got += *more;
        }
        return true;
    }

    // Everything up to the server's close, or what came within a generous
    // wait for it.
    std::string read_to_end() const {
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        std::string got;
        for (std::optional<std::string> more;
             std::chrono::steady_clock::now() < give_up && (more = read_some(65536, 1s)) &&
             (!more->empty() || std::chrono::steady_clock::now() < give_up);) {
            got += *more;
        }
        return got;
    }

private:
    int fd_;
    bool connected_ = false;
};

std::string get(const std::string &path, const std::string &more = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + more + "\r\n";
}

web_event numbered(uint64_t n);

// Stands in for the library's thread: publishes numbered events, one
// every `pause`, until it goes.
class publisher {
public:
    publisher(web_server &server, std::chrono::microseconds pause)
        : thread_([this, &server, pause] {
              for (uint64_t n = 1; !done_; ++n) {
                  server.publish({numbered(n)});
                  std::this_thread::sleep_for(pause);
              }
          }) {}
    ~publisher() {
        done_ = true;
        thread_.join();
    }
    publisher(const publisher &) = delete;
    publisher &operator=(const publisher &) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The status line of a fresh client's request.
std::string status_of(int port, const std::string &request) {
    client c(port);
    c.send_text(request);
    std::string got;
    c.read_until("\r\n", got);
    return got.substr(0, got.find("\r\n"));
}

// A state event of id n, with enough bytes to be taken in pieces.
web_event numbered(uint64_t n) {
    return {n, "state",
            "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + std::string(400, 'x') + "\"}"};
}

std::string event_text(const web_event &e) {
    return "id: " + std::to_string(e.id) + "\nevent: " + e.name + "\ndata: " + e.data;
}

// The events of a stream, each without its blank line: what follows the
// HTTP head, split where events end.
std::vector<std::string> events_of(const std::string &stream) {
    std::vector<std::string> events;
    std::size_t from = stream.find("\r\n\r\n");
    from = from == std::string::npos ? stream.size() : from + 4;
    for (std::size_t end; (end = stream.find("\n\n", from)) != std::string::npos; from = end + 2) {
        events.push_back(stream.substr(from, end - from));
    }
    return events;
}

std::optional<uint64_t> skipped_count(const std::string &event) {
    const std::string mark = "event: skipped\ndata: {\"skipped\":";
    if (event.rfind(mark, 0) != 0 || event.back() != '}') {
        return std::nullopt;
    }
    return std::stoull(event.substr(mark.size()));
}

// What a stream of numbered events says, checked: every event whole, each
// gap of ids just after a skipped mark that counts it. The newest id seen.
uint64_t check_events(const std::string &stream, uint64_t &gaps) {
    const std::vector<std::string> events = events_of(stream);
    EXPECT_GE(events.size(), 2u);
    uint64_t seen = 0;
    for (std::size_t i = 2; i < events.size(); ++i) { // after the device and the state
        if (skipped_count(events[i])) {
            continue;
        }
        const std::string &e = events[i];
        const auto end_of = [&e] { return e.substr(e.size() < 60 ? 0 : e.size() - 60); };
        if (e.rfind("id: ", 0) != 0) {
            ADD_FAILURE() << "not an event: ..." << end_of();
            return seen;
        }
        const uint64_t got = std::stoull(e.substr(4, e.find('\n') - 4));
        if (e != event_text(numbered(got))) {
            ADD_FAILURE() << "event " << got << " is not whole: ..." << end_of();
            return seen;
        }
        if (got <= seen) {
            ADD_FAILURE() << "ids go back: " << got << " after " << seen;
            return seen;
        }
        const std::optional<uint64_t> marked = skipped_count(events[i - 1]);
        if (got != seen + 1) {
            if (!marked) {
                ADD_FAILURE() << "no skipped mark before the gap " << seen + 1 << ".." << got - 1;
                return seen;
            }
            EXPECT_EQ(*marked, got - seen - 1) << "the mark before " << got;
            ++gaps;
        } else {
            EXPECT_FALSE(marked) << "a mark with no gap before " << got;
        }
        seen = got;
    }
    return seen;
}

// Clients reading a little at a time, through a small receive buffer, while
// the events come faster than they read, into a small queue (the library's
// thread writing to each itself, and often finding its socket able to take
// part of an event only): every event comes whole, each gap of ids is just
// after a skipped mark that counts it, and the last event comes.
TEST(WebServer, SlowClientsGetWholeEventsAndAMarkCountingEachGap) {
    server_limits limits;
    limits.queued_events = 1;
    limits.send_buffer = 4096;
    web_config config;
    config.max_event_clients = 4;
    served s(limits, config);
    constexpr uint64_t last = 3000;
    constexpr int readers = 4;
    std::vector<std::unique_ptr<client>> clients;
    std::vector<std::string> streams(readers);
    for (int r = 0; r < readers; ++r) {
        clients.push_back(std::make_unique<client>(s.server.port(), 4096));
        ASSERT_TRUE(clients.back()->connected());
        clients.back()->send_text(get("/api/events"));
        ASSERT_TRUE(clients.back()->read_until("event: state\ndata: {}\n\n", streams[r]));
    }
    std::vector<std::thread> reading;
    const std::string last_text = event_text(numbered(last)) + "\n\n";
    for (int r = 0; r < readers; ++r) {
        reading.emplace_back([&, r] {
            while (streams[r].find(last_text) == std::string::npos) {
                const std::optional<std::string> more = clients[r]->read_some(512, 30s);
                if (!more || more->empty()) {
                    return;
                }
                streams[r] += *more;
                std::this_thread::sleep_for(200us); // a slow reader
            }
        });
    }
    for (uint64_t n = 1; n <= last; ++n) {
        s.server.publish({numbered(n)});
        std::this_thread::sleep_for(20us);
    }
    for (std::thread &t : reading) {
        t.join();
    }
    uint64_t gaps = 0;
    for (int r = 0; r < readers; ++r) {
        EXPECT_EQ(check_events(streams[r], gaps), last) << "client " << r;
    }
    EXPECT_GT(gaps, 0u) << "the clients kept up: nothing was dropped";
}

// A server with one event slot, which a client that never reads holds until
// it is cut off.
served with_one_event_slot(std::chrono::seconds write_timeout, std::size_t send_buffer) {
    server_limits limits;
    limits.write_timeout = write_timeout;
    limits.send_buffer = send_buffer;
    web_config config;
    config.max_event_clients = 1;
    return served(limits, config);
}

// A client that connects and never reads holds the one event slot until it
// is cut off; what it was sent meanwhile stays within the bounds (the
// queue, one write, the socket's buffers).
TEST(WebServer, AClientThatNeverReadsIsCutOffWithLittleSent) {
    served s = with_one_event_slot(1s, 16384);
    client idle(s.server.port());
    ASSERT_TRUE(idle.connected());
    idle.send_text(get("/api/events"));

    bool freed = false;
    {
        publisher library(s.server, 1ms);
        for (int attempt = 0; attempt < 600 && !freed; ++attempt) {
            const std::string status = status_of(s.server.port(), get("/api/events"));
            freed = status.rfind("HTTP/1.1 200 ", 0) == 0;
            if (!freed) {
                EXPECT_EQ(status.rfind("HTTP/1.1 503 ", 0), 0u) << status;
                std::this_thread::sleep_for(100ms);
            }
        }
    }
    EXPECT_TRUE(freed) << "the client that never reads still holds its slot";
    const std::size_t sent = idle.read_to_end().size();
    EXPECT_LT(sent, 2u * 1024 * 1024) << "bytes sent to a client that never read";
}

SensorDesc co2_desc() {
    SensorDesc co2{};
    co2.kind = SENSOR_CO2;
    std::memcpy(co2.sn, "CD2211", 6);
    return co2;
}

// A session's trace as a set-up makes it: every call, the monitor line.
void set_up(session_trace &trace) {
    trace.debug_level_call(0, 0);
    trace.opened(0);
    char version[TARQ_VERSION_SIZE] = "SIM 1";
    trace.version_call(0, version);
    trace.query_call(0, SENSOR_CO2);
    trace.identity(*find_kind(SENSOR_CO2), 0, co2_desc());
    MonitorParam param{};
    param.interval = 1000;
    param.sensor_mask = SENSOR_CO2;
    param.check_status = 1;
    trace.monitoring(param);
    trace.started(0);
}

// Record n: its error code is n, its first area `bytes` bytes of n's low byte.
void publish_record(web_server &server, int32_t n, std::size_t bytes) {
    std::vector<uint8_t> area(bytes, static_cast<uint8_t>(n));
    SensorReading reading{};
    reading.status = 2;
    reading.first_data = area.data();
    reading.first_len = static_cast<int32_t>(area.size());
    server.publish_trace(n, SENSOR_CO2, &reading);
}

// The body of a trace stream: what follows the HTTP head.
std::string body_of(const std::string &stream) {
    const std::size_t from = stream.find("\r\n\r\n");
    return from == std::string::npos ? std::string{} : stream.substr(from + 4);
}

// The trace's parse, failing the test when it does not parse.
tarqtrace::trace_recording parsed(const std::string &body) {
    tarqtrace::trace_recording trace;
    std::string error;
    EXPECT_TRUE(tarqtrace::parse_trace(body, "served", trace, error)) << error;
    return trace;
}

// A trace client gets the head as made, then each record published after
// it came, in order and whole, with its raw bytes: the project's parser
// reads it to the answers of the set-up and the records published; one
// that comes later gets the same head, then the records from then on.
TEST(WebServerTrace, HeadThenEveryRecordFromWhenTheClientCame) {
    session_trace trace;
    set_up(trace);
    served s({}, {}, &trace);
    const std::string head_end = "TARQInit,0,1\n";
    client early(s.server.port());
    early.send_text(get("/api/trace"));
    std::string first;
    ASSERT_TRUE(early.read_until(head_end, first));
    EXPECT_NE(first.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(body_of(first), trace.head());

    publish_record(s.server, 1, 3);
    ASSERT_TRUE(early.read_until(",1,2,3,010101,0,-\n", first));
    client later(s.server.port());
    later.send_text(get("/api/trace"));
    std::string second;
    ASSERT_TRUE(later.read_until(head_end, second));
    for (int32_t n = 2; n <= 5; ++n) {
        publish_record(s.server, n, static_cast<std::size_t>(n) * 1000);
    }
    ASSERT_TRUE(early.read_until("0505,0,-\n", first));
    ASSERT_TRUE(later.read_until("0505,0,-\n", second));

    for (const auto &[name, stream, from] :
         {std::tuple{"early", first, 1}, std::tuple{"later", second, 2}}) {
        SCOPED_TRACE(name);
        const std::string body = body_of(stream);
        ASSERT_EQ(body.rfind(trace.head(), 0), 0u) << body.substr(0, 200);
        const tarqtrace::trace_recording got = parsed(body);
        ASSERT_TRUE(got.version_answer);
        EXPECT_EQ(got.version_answer->text, "SIM 1");
        ASSERT_TRUE(got.query_answer);
        EXPECT_EQ(got.query_answer->mask, SENSOR_CO2);
        ASSERT_EQ(got.identities.count(SENSOR_CO2), 1u);
        const SensorDesc co2 = co2_desc();
        EXPECT_EQ(std::memcmp(got.identities.at(SENSOR_CO2).record.data(), &co2, sizeof co2), 0);
        ASSERT_EQ(got.sessions.size(), 1u);
        EXPECT_EQ(got.sessions[0].interval, 1000);
        EXPECT_EQ(got.sessions[0].init_status, 0);
        const std::vector<tarqtrace::recorded_callback> &records = got.sessions[0].callbacks;
        ASSERT_EQ(records.size(), static_cast<std::size_t>(5 - from + 1));
        for (std::size_t i = 0; i < records.size(); ++i) {
            const int32_t n = from + static_cast<int32_t>(i);
            EXPECT_EQ(records[i].error_code, n);
            EXPECT_EQ(records[i].kind, SENSOR_CO2);
            EXPECT_EQ(records[i].first.bytes,
                      std::vector<uint8_t>(static_cast<std::size_t>(n == 1 ? 3 : n * 1000),
                                           static_cast<uint8_t>(n)));
            EXPECT_FALSE(records[i].second.present);
        }
    }
}

// A trace client that stops reading while records come faster than its
// bounds hold is not fed a gap: it is given the records it began, with no
// gap, then the last line that says why it ends, and the line closes. It may
// be behind by so many lines, or by so many bytes: a few records of 300 kB
// each are far fewer lines than the shipped bound, and overrun its bytes.
TEST(WebServerTrace, AClientThatFallsBehindIsCutOffWithALastLine) {
    struct behind_case {
        const char *name;
        std::size_t lines; // the bound on lines; the bytes' is the shipped 2 MiB
        int32_t published;
        std::size_t bytes; // of each record's area
    };
    const behind_case cases[] = {
        {"by lines", 4, 2000, 1000}, // far more than the socket's buffers hold
        {"by bytes", server_limits{}.queued_trace_lines, 20, 150 * 1024}, // 8192 lines: 20 fit
    };
    for (const behind_case &c : cases) {
        SCOPED_TRACE(c.name);
        session_trace trace;
        set_up(trace);
        server_limits limits;
        limits.queued_trace_lines = c.lines;
        limits.send_buffer = 4096;
        served s(limits, {}, &trace);
        client idle(s.server.port(), 4096);
        idle.send_text(get("/api/trace"));
        std::string got;
        ASSERT_TRUE(idle.read_until("TARQInit,0,1\n", got));
        for (int32_t n = 1; n <= c.published; ++n) {
            publish_record(s.server, n, c.bytes);
        }
        got += idle.read_to_end();
        const std::string cut = "# cut off: this client fell behind; reconnect\n";
        ASSERT_GE(got.size(), cut.size());
        EXPECT_EQ(got.substr(got.size() - cut.size()), cut) << got.substr(got.size() - 200);
        const tarqtrace::trace_recording read = parsed(body_of(got));
        ASSERT_EQ(read.sessions.size(), 1u);
        const std::vector<tarqtrace::recorded_callback> &records = read.sessions[0].callbacks;
        EXPECT_LT(records.size(), static_cast<std::size_t>(c.published)) << "it was never cut off";
        for (std::size_t i = 0; i < records.size(); ++i) {
            ASSERT_EQ(records[i].error_code, static_cast<int32_t>(i) + 1) << "a gap before it";
        }
        // Its slot is free again.
        EXPECT_EQ(status_of(s.server.port(), get("/api/trace")).rfind("HTTP/1.1 200 ", 0), 0u);
    }
}

// Without a trace to serve, the route is not found; with one, HEAD gives
// the stream's head alone, and the Host check holds as on every route.
TEST(WebServerTrace, HeadHostAndAServerWithoutATrace) {
    session_trace trace;
    set_up(trace);
    served with({}, {}, &trace);
    served without;
    struct {
        web_server &server;
        std::string request;
        std::string status;
    } cases[] = {
        {without.server, get("/api/trace", "Connection: close\r\n"), "HTTP/1.1 404 "},
        {with.server, "HEAD /api/trace HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 "},
        {with.server,
         "GET /api/trace HTTP/1.1\r\nHost: rebound.example\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 421 "},
        {with.server, "POST /api/trace HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 405 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        client one(c.server.port());
        one.send_text(c.request);
        const std::string got = one.read_to_end();
        EXPECT_EQ(got.rfind(c.status, 0), 0u) << got.substr(0, 80);
        EXPECT_EQ(got.find("tarq-trace,"), std::string::npos) << "the trace was sent";
    }
}

// Clients come and go while events are published: each session ends
// wherever its last reference goes (the library's thread included), and
// the counts stay right: a count that leaked would refuse the clients for
// good, where a slot of a client gone comes back once a write finds it
// gone. The thread sanitizer sees any race.
TEST(WebServer, ClientsComeAndGoWhileEventsArePublished) {
    web_config config;
    config.max_connections = 4;
    config.max_event_clients = 2;
    served s({}, config);
    publisher library(s.server, 100us);
    for (int i = 0; i < 40; ++i) {
        std::string got;
        for (int attempt = 0; attempt < 200; ++attempt) {
            client c(s.server.port());
            c.send_text(get("/api/events"));
            got.clear();
            ASSERT_TRUE(c.read_until("\r\n", got)) << "client " << i;
            if (got.rfind("HTTP/1.1 200 ", 0) == 0) {
                ASSERT_TRUE(c.read_until("event: state\n", got)) << "client " << i << ": " << got;
                break;
            }
            std::this_thread::sleep_for(20ms); // until a write finds an earlier one gone
        }
        ASSERT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << "client " << i << ": " << got;
    }
}

// What a request head gets back, over the wire.
struct wire_case {
    const char *request;
    const char *status_line;
    bool body; // anything after the head
};

TEST(WebServer, HeadOfEventsTwoHostsAndForeignHostsOverTheWire) {
    const wire_case cases[] = {
        {"HEAD /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200 OK", false},
        {"GET /api/state HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n"
         "Connection: close\r\n\r\n",
         "HTTP/1.1 400 ", true},
        {"GET /api/state HTTP/1.1\r\nHost: localhost.evil.example\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 421 ", true},
        {"GET /api/state HTTP/1.1\r\nHost: [evil.example]\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 421 ", true},
        {"GET /api/state HTTP/1.1\r\nHost: [::1]:8479\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 ", true},
    };
    served s;
    for (const wire_case &c : cases) {
        client one(s.server.port());
        one.send_text(c.request);
        const std::string answer = one.read_to_end();
        EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << c.request << "got:\n" << answer;
        const std::size_t head_end = answer.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << answer;
        EXPECT_EQ(answer.size() > head_end + 4, c.body) << c.request << "got:\n" << answer;
    }
}

// Access-Control-Allow-Origin only for the allowed origin, on every path
// the events' included.
TEST(WebServer, CrossOriginHeaderOnlyForTheAllowedOrigin) {
    struct origin_case {
        const char *allow_origin;
        const char *origin;
        const char *expected; // the header's value, empty for none
    };
    const origin_case origins[] = {
        {"", "http://evil.example", ""},
        {"http://grafana.lan:3000", "http://evil.example", ""},
        {"http://grafana.lan:3000", "http://grafana.lan:3000", "http://grafana.lan:3000"},
        {"*", "http://any.example", "*"},
    };
    const char *paths[] = {"/",
                           "/api/state",
                           "/api/device",
                           "/api/guidance",
                           "/metrics",
                           "/app.js",
                           "/api/events",
                           "/api/history?quantity=co2",
                           "/api/history.csv"};
    for (const origin_case &o : origins) {
        web_config config;
        config.allow_origin = o.allow_origin;
        served s({}, config);
        for (const char *path : paths) {
            client one(s.server.port());
            one.send_text(get(path, std::string("Origin: ") + o.origin + "\r\n"));
            std::string head;
            ASSERT_TRUE(one.read_until("\r\n\r\n", head)) << path;
            head.resize(head.find("\r\n\r\n") + 2);
            const std::string field = "Access-Control-Allow-Origin: ";
            const std::size_t at = head.find(field);
            const std::string value =
                at == std::string::npos
                    ? ""
                    : head.substr(at + field.size(), head.find("\r\n", at) - at - field.size());
            EXPECT_EQ(value, o.expected)
                << path << " for " << o.origin << " with allow_origin '" << o.allow_origin << "'";
        }
    }
}

// The page's script carries every quantity of the kinds table, right after
// its 'use strict', so that a kind given a row has its tiles on the page.
TEST(WebServer, TheScriptIsServedEveryQuantityOfTheTable) {
    served s;
    client one(s.server.port());
    one.send_text(get("/app.js", "Connection: close\r\n"));
    const std::string answer = one.read_to_end();
    const std::size_t head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << answer;
    const std::string body = answer.substr(head_end + 4);
    const std::string first = "'use strict';\n";
    ASSERT_EQ(body.rfind(first + "const quantities = [", 0), 0u) << body.substr(0, 200);
    const std::string line =
        body.substr(first.size(), body.find('\n', first.size()) - first.size());
    const nlohmann::json rows =
        nlohmann::json::parse(line.substr(line.find('['), line.rfind(']') - line.find('[') + 1));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(quantity_count));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const quantity_unit &unit = quantity_units[i];
        EXPECT_EQ(rows[i], nlohmann::json({unit.key, unit.title, unit.unit, unit.decimals,
                                           find_kind(unit.kind)->name}))
            << unit.key;
    }
    EXPECT_EQ(body.find("const quantities", first.size() + line.size()), std::string::npos)
        << "the script keeps a list of its own";
}

struct raw_co2 {
    uint8_t bytes[4];
    SensorReading reading() {
        SensorReading r{};
        r.first_data = bytes;
        r.first_len = 4;
        return r;
    }
};

// A client resuming after a replay, or with an id from before a restart.
TEST(WebServer, ResumingGetsEachStateOnceAndARestartIsMarked) {
    served s;
    const wall_time t0{std::chrono::seconds(1800000000)};
    for (int i = 0; i < 3; ++i) { // ids 1, 2, 3
        raw_co2 co2{{0x02, static_cast<uint8_t>(0x10 + i), 0, 0}};
        SensorReading r = co2.reading();
        ASSERT_EQ(s.state.on_callback(0, SENSOR_CO2, &r, t0 + std::chrono::seconds(i)).size(), 1u);
    }
    // The latest round's event, and the state document a client that
    // replays nothing gets in its place.
    const std::vector<web_event> kept = s.state.catch_up(2).missed;
    ASSERT_EQ(kept.size(), 1u);
    const std::string round = kept[0].data;
    const std::string document = s.state.state_document();

    struct resume_case {
        const char *last_id;
        std::vector<std::string> names; // of the events, in order
        const std::string &latest;
    };
    const resume_case cases[] = {
        {"1", {"device", "2", "3"}, round},                // the replay ends with the latest state
        {"3", {"device", "state"}, document},              // up to date
        {"500", {"device", "skipped", "state"}, document}, // from before a restart
    };
    for (const resume_case &c : cases) {
        const std::string &latest = c.latest;
        client one(s.server.port());
        one.send_text(get("/api/events", std::string("Last-Event-ID: ") + c.last_id + "\r\n"));
        std::string stream;
        ASSERT_TRUE(one.read_until("data: " + latest + "\n\n", stream)) << stream;
        // Anything more would have come with it: the server writes all at once.
        for (std::optional<std::string> more;
             (more = one.read_some(4096, 200ms)) && !more->empty();) {
            stream += *more;
        }
        std::vector<std::string> names;
        int latest_count = 0;
        for (const std::string &event : events_of(stream)) {
            const bool numbered_event = event.rfind("id: ", 0) == 0;
            names.push_back(numbered_event ? event.substr(4, event.find('\n') - 4)
                                           : event.substr(7, event.find('\n') - 7));
            latest_count += event.find("data: " + latest) != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(names, c.names) << "Last-Event-ID: " << c.last_id << "\n" << stream;
        EXPECT_EQ(latest_count, 1) << "Last-Event-ID: " << c.last_id << "\n" << stream;
        if (std::string(c.last_id) == "500") {
            EXPECT_NE(stream.find("event: skipped\ndata: {\"reason\":\"restarted\"}"),
                      std::string::npos);
        }
    }
}

// Listening on every address: the address to open is this machine's
// loopback one, on the port taken.
TEST(WebServer, TheAddressToOpenNamesTheRealPortAndALoopbackAddress) {
    const char *cases[][2] = {{"0.0.0.0", "http://127.0.0.1:"},
                              {"::", "http://[::1]:"},
                              {"127.0.0.1", "http://127.0.0.1:"}};
    for (const auto &c : cases) {
        web_state state(one_sensor(), true, std::chrono::hours(1), 16);
        web_config config;
        config.address = c[0];
        config.port = 0;
        web_server server(state, config);
        std::string problem;
        if (!server.listen(problem)) {
            ASSERT_STREQ(c[0], "::") << problem; // only where IPv6 is off
            continue;
        }
        EXPECT_NE(server.port(), 0);
        EXPECT_EQ(server.address_to_open(), c[1] + std::to_string(server.port()) + "/");
    }
}

// A client that never reads is cut off once it has taken nothing for one
// write timeout, not several: with a timeout of 4 s its slot is free again
// before two and a half of them have passed (three would take over 12 s).
TEST(WebServer, AClientThatNeverReadsIsCutOffWithinAboutOneWriteTimeout) {
    constexpr std::chrono::seconds write_timeout = 4s;
    served s = with_one_event_slot(write_timeout, 4096);
    const auto came = std::chrono::steady_clock::now();
    client idle(s.server.port(), 4096);
    ASSERT_TRUE(idle.connected());
    idle.send_text(get("/api/events"));
    publisher library(s.server, 1ms);
    const auto slot_is = [&](const char *status) {
        return status_of(s.server.port(), get("/api/events")).rfind(status, 0) == 0;
    };
    // It holds the one slot first, then gives it up.
    bool held = false;
    while (!held && std::chrono::steady_clock::now() < came + write_timeout) {
        held = slot_is("HTTP/1.1 503 ");
    }
    ASSERT_TRUE(held) << "the client that never reads never held its slot";
    bool freed = false;
    while (!freed && std::chrono::steady_clock::now() < came + write_timeout * 5 / 2) {
        freed = slot_is("HTTP/1.1 200 ");
        if (!freed) {
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_TRUE(freed) << "still not cut off after two and a half write timeouts";
}

} // namespace
