#include <utility> // before Asio: its awaitable header needs std::exchange

#include "http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "metrics.h"
#include "request_rules.h"
#include "streamed_reply.h"
#include "web_files.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

class event_session;

} // namespace

struct web_server::impl {
    impl(web_state &s, const web_config &c, const server_limits &l)
        : state(s), config(c), limits(l), rules{c.allowed_hosts, c.allow_origin} {}

    web_state &state;
    const web_config config;
    const server_limits limits;
    const host_rules rules;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::thread thread;
    // Open connections, on the server's thread only; shared with the sessions,
    // which may outlive the rest when the server stops.
    std::shared_ptr<int> connections = std::make_shared<int>(0);
    // Read by the library's thread too, which writes to the first clients
    // itself.
    std::mutex clients_mutex;
    std::vector<std::weak_ptr<event_session>> event_clients; // under clients_mutex
    // Event clients connected; read by the library's thread, which posts
    // nothing while there are none (a new one gets the latest state).
    // Shared as connections is.
    std::shared_ptr<std::atomic<int>> listening = std::make_shared<std::atomic<int>>(0);
    // The metrics text of the state's last change, on the server's thread.
    uint64_t metrics_change = ~uint64_t{0};
    std::string metrics;

    void accept();
    int event_client_count();
};

namespace {

using shared_text = std::shared_ptr<const std::string>;

// How many event clients the library's thread writes to itself.
constexpr std::size_t direct_clients = 4;

shared_text sse(const web_event &event) {
    return std::make_shared<const std::string>("id: " + std::to_string(event.id) + "\nevent: " +
                                               event.name + "\ndata: " + event.data + "\n\n");
}

shared_text sse_unnumbered(const std::string &name, const std::string &data) {
    return std::make_shared<const std::string>("event: " + name + "\ndata: " + data + "\n\n");
}

// One client of /api/events: a queue of its own, written as one write of
// all that waits; a client too slow for it skips, and is told how many it
// skipped. What it is sent on connect (the head, the device, what it
// missed, the state) goes in the first write, before anything can be
// skipped. Each event's text is made once and shared by every client.
//
// While its line is idle, the library's thread writes an event itself,
// without waiting (what the socket does not take at once is left to the
// server's thread): the client has it without a second thread woken. Every
// use of the queue and the socket is under the session's lock.
class event_session : public std::enable_shared_from_this<event_session> {
public:
    event_session(beast::tcp_stream stream, web_server::impl &server)
        : stream_(std::move(stream)), server_(server), connections_(server.connections),
          listening_(server.listening), ping_(stream_.get_executor()),
          watch_(stream_.get_executor()) {
        ++*listening_;
    }

    ~event_session() {
        --*connections_;
        --*listening_;
    }

    // The client is listed before it begins, so that it misses no event:
    // what the library's thread gave it meanwhile waits behind all this.
    void begin(std::string head, uint64_t last_seen, bool resuming) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<shared_text> first;
        first.push_back(std::make_shared<const std::string>(std::move(head)));
        first.push_back(sse_unnumbered("device", server_.state.device_document()));
        if (resuming) {
            std::vector<web_event> missed;
            if (!server_.state.events_after(last_seen, missed)) {
                first.push_back(sse_unnumbered("skipped", "{\"reason\":\"no longer kept\"}"));
            }
            for (const web_event &event : missed) {
                first.push_back(sse(event));
            }
        }
        first.push_back(sse_unnumbered("state", server_.state.state_document()));
        queue_.insert(queue_.begin(), first.begin(), first.end());
        begun_ = true;
        // No timer is set again for each write: a watch looks at the one
        // under way once a second. Each event goes out as it comes, not
        // held back for the client's acknowledgement of the last; a write
        // from the library's thread returns at once.
        stream_.expires_never();
        beast::error_code ignored;
        stream_.socket().set_option(tcp::no_delay(true), ignored);
        stream_.socket().non_blocking(true, ignored);
        schedule_ping();
        schedule_watch();
        write_next();
    }

    // On the server's thread.
    void push(const std::vector<shared_text> &texts) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const shared_text &text : texts) {
            enqueue(text);
        }
        write_next();
    }

    // On the library's thread: written at once when the line is idle,
    // queued for the server's thread otherwise. False when the server's
    // thread has to be asked to go on.
    bool deliver(const std::vector<shared_text> &texts) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) {
            return true;
        }
        if (!begun_ || writing_ || !queue_.empty()) {
            for (const shared_text &text : texts) {
                enqueue(text);
            }
            return !begun_ || writing_; // begin, or the write under way, goes on with them
        }
        std::vector<asio::const_buffer> buffers;
        std::size_t total = 0;
        for (const shared_text &text : texts) {
            buffers.push_back(asio::buffer(*text));
            total += text->size();
        }
        beast::error_code ec;
        std::size_t sent = stream_.socket().write_some(buffers, ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
            close_line(); // gone
            return true;
        }
        sent = ec ? 0 : sent;
        if (sent == total) {
            return true;
        }
        queue_.push_back(std::make_shared<const std::string>(unsent(texts, sent)));
        return false;
    }

    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        close_line();
    }

    // On the server's thread: what the library's thread left.
    void resume() {
        std::lock_guard<std::mutex> lock(mutex_);
        write_next();
    }

private:
    static std::string unsent(const std::vector<shared_text> &texts, std::size_t sent) {
        std::string rest;
        for (const shared_text &text : texts) {
            const std::size_t skip = std::min(sent, text->size());
            rest.append(*text, skip);
            sent -= skip;
        }
        return rest;
    }

    void enqueue(shared_text text) {
        if (queue_.size() >= server_.limits.queued_events) {
            queue_.pop_front();
            ++skipped_;
        }
        queue_.push_back(std::move(text));
    }

    void close_line() {
        closed_ = true;
        ping_.cancel();
        watch_.cancel();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    void schedule_ping() {
        ping_.expires_after(server_.limits.ping);
        ping_.async_wait([self = shared_from_this()](beast::error_code ec) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (!ec && !self->closed_) {
                if (self->queue_.empty()) { // else what waits keeps the line alive
                    self->enqueue(sse_unnumbered("ping", "{}"));
                }
                self->write_next();
                self->schedule_ping();
            }
        });
    }

    // A write not taken within the write timeout ends the client: it is
    // gone, or too slow to read at all.
    void schedule_watch() {
        watch_.expires_after(std::chrono::seconds(1));
        watch_.async_wait([self = shared_from_this()](beast::error_code ec) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (ec || self->closed_) {
                return;
            }
            if (self->writing_ && std::chrono::steady_clock::now() - self->write_began_ >
                                      self->server_.limits.write_timeout) {
                return self->close_line();
            }
            self->schedule_watch();
        });
    }

    // Under the lock, on the server's thread.
    void write_next() {
        if (writing_ || closed_ || queue_.empty()) {
            return;
        }
        if (skipped_ > 0) {
            queue_.push_front(
                sse_unnumbered("skipped", "{\"skipped\":" + std::to_string(skipped_) + "}"));
            skipped_ = 0;
        }
        writing_ = true;
        write_began_ = std::chrono::steady_clock::now();
        current_.assign(std::make_move_iterator(queue_.begin()),
                        std::make_move_iterator(queue_.end()));
        queue_.clear();
        buffers_.clear();
        for (const shared_text &text : current_) {
            buffers_.push_back(asio::buffer(*text));
        }
        asio::async_write(stream_, buffers_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              std::lock_guard<std::mutex> lock(self->mutex_);
                              self->writing_ = false;
                              if (ec) {
                                  self->close_line(); // gone, or too slow to read at all
                                  return;
                              }
                              self->write_next();
                          });
    }

    beast::tcp_stream stream_;
    web_server::impl &server_;
    std::shared_ptr<int> connections_;
    std::shared_ptr<std::atomic<int>> listening_;
    asio::steady_timer ping_;
    asio::steady_timer watch_;
    std::mutex mutex_;
    std::deque<shared_text> queue_;
    std::vector<shared_text> current_;
    std::vector<asio::const_buffer> buffers_;
    std::chrono::steady_clock::time_point write_began_;
    std::size_t skipped_ = 0;
    bool begun_ = false;
    bool writing_ = false;
    bool closed_ = false;
};

using request = http::request<http::empty_body>;
using response = http::response<http::string_body>;

response plain(const request &req, http::status status, const std::string &text) {
    response res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = text + "\n";
    return res;
}

const char *content_type(route where) {
    switch (where) {
    case route::page:
        return "text/html; charset=utf-8";
    case route::script:
    case route::chart:
        return "text/javascript; charset=utf-8";
    case route::style:
        return "text/css; charset=utf-8";
    case route::metrics:
        return "text/plain; version=0.0.4; charset=utf-8";
    default:
        return "application/json";
    }
}

// One connection: requests one after the other, each head read within the
// read timeout, until the client closes, asks for events, or errs.
class http_session : public std::enable_shared_from_this<http_session> {
public:
    http_session(tcp::socket socket, web_server::impl &server)
        : stream_(std::move(socket)), server_(server), connections_(server.connections) {
        ++*connections_;
    }

    ~http_session() {
        if (!handed_over_) {
            --*connections_;
        }
    }

    void read() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits.header_bytes));
        parser_->body_limit(0);
        stream_.expires_after(server_.limits.read_timeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    // A connection beyond the cap: told so, then closed.
    void refuse() {
        request req;
        req.version(11);
        respond(
            plain(req, http::status::service_unavailable, "too many connections: try again later"),
            false);
    }

private:
    void on_read(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
            return close();
        }
        if (ec) {
            request req;
            req.version(11);
            return respond(
                plain(req, http::status::bad_request, std::string("bad request: ") + ec.message()),
                false);
        }
        handle(parser_->get());
    }

    void handle(const request &req) {
        const std::string method(req.method_string());
        const std::string target(req.target());
        const std::string host(req[http::field::host]);
        const std::string origin(req[http::field::origin]);
        const verdict v = judge_request({method, target, host, origin}, server_.rules);
        if (v.status != 200) {
            response res = plain(req, static_cast<http::status>(v.status), v.message);
            if (v.status == 405) {
                res.set(http::field::allow, "GET, HEAD");
            }
            return respond(std::move(res), req.keep_alive(), req.method() == http::verb::head);
        }
        if (v.where == route::events) {
            return begin_events(req, origin);
        }
        if (v.where == route::history || v.where == route::history_csv) {
            return history(req, v, origin);
        }
        response res = answer(req, v);
        const std::string cors = allowed_origin(origin, server_.rules);
        if (!cors.empty()) {
            res.set(http::field::access_control_allow_origin, cors);
        }
        respond(std::move(res), req.keep_alive(), req.method() == http::verb::head);
    }

    response answer(const request &req, const verdict &v) {
        response res{http::status::ok, req.version()};
        res.set(http::field::content_type, content_type(v.where));
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        switch (v.where) {
        case route::page:
        case route::script:
        case route::style:
        case route::chart:
            res.set(http::field::cache_control, "no-cache");
            res.set("Content-Security-Policy",
                    "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
            res.body() = web_file(v.where);
            break;
        case route::state:
            res.body() = server_.state.state_document();
            break;
        case route::device:
            res.body() = server_.state.device_document();
            break;
        case route::guidance:
            res.body() = guidance_document();
            break;
        case route::history: // streamed, by history()
        case route::history_csv:
            break;
        case route::metrics:
            res.body() = current_metrics();
            break;
        case route::events:
            break;
        }
        return res;
    }

    // Made again only when the state has changed since the last request.
    const std::string &current_metrics() {
        const uint64_t change = server_.state.served_version();
        if (change != server_.metrics_change) {
            server_.metrics = metrics_text(server_.state);
            server_.metrics_change = change;
        }
        return server_.metrics;
    }

    // The history, however long it is kept, is written as it is read: the
    // state is read a slice at a time, and the text sent in chunks.
    void history(const request &req, const verdict &v, const std::string &origin) {
        const bool csv = v.where == route::history_csv;
        const std::string key = query_value(v.query, "quantity");
        const quantity_unit *unit = nullptr;
        for (const quantity_unit &u : quantity_units) {
            unit = key == u.key ? &u : unit;
        }
        const bool head_only = req.method() == http::verb::head;
        if (unit == nullptr && !csv) {
            return respond(plain(req, http::status::bad_request,
                                 "quantity=<key> is needed: hcho, pm2_5, pm10, co2, co, o3, tvoc, "
                                 "temperature or humidity"),
                           req.keep_alive(), head_only);
        }
        const std::optional<int64_t> from = since_of(v.query);
        if (!from) {
            return respond(plain(req, http::status::bad_request,
                                 "since=<seconds since 1970> is a whole number"),
                           req.keep_alive(), head_only);
        }
        http::response<http::empty_body> res{http::status::ok, req.version()};
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        const std::string cors = allowed_origin(origin, server_.rules);
        if (!cors.empty()) {
            res.set(http::field::access_control_allow_origin, cors);
        }
        body_pieces pieces;
        if (csv) {
            res.set(http::field::content_type, "text/csv; charset=utf-8; header=present");
            res.set(http::field::content_disposition, "attachment; filename=\"tarq-history.csv\"");
            auto reader = std::make_shared<history_csv>(server_.state.read_history_csv(*from));
            pieces = [reader](std::string &text) { return reader->next(text); };
        } else {
            res.set(http::field::content_type, "application/json");
            auto reader = std::make_shared<history_points>(
                server_.state.read_history_document(unit->id, *from));
            pieces = [reader](std::string &text) { return reader->next(text); };
        }
        send_streamed(stream_, std::move(res), req.keep_alive(), head_only, std::move(pieces),
                      server_.limits.write_timeout,
                      [self = shared_from_this()](beast::error_code ec, bool keep_alive) {
                          if (ec || !keep_alive) {
                              return self->close();
                          }
                          self->read();
                      });
    }

    // since=: seconds since 1970, 0 when absent; nothing when not a number.
    static std::optional<int64_t> since_of(const std::string &query) {
        const std::string since = query_value(query, "since");
        if (since.empty()) {
            return 0;
        }
        try {
            std::size_t used = 0;
            const int64_t from = std::stoll(since, &used);
            return used == since.size() ? std::optional<int64_t>(from) : std::nullopt;
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }

    void begin_events(const request &req, const std::string &origin) {
        if (server_.event_client_count() >= server_.config.max_event_clients) {
            return respond(plain(req, http::status::service_unavailable,
                                 "too many event clients: try again later"),
                           false);
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                           "Cache-Control: no-store\r\nConnection: close\r\n";
        const std::string cors = allowed_origin(origin, server_.rules);
        if (!cors.empty()) {
            head += "Access-Control-Allow-Origin: " + cors + "\r\n";
        }
        head += "\r\n";
        const std::string last(req["Last-Event-ID"]);
        uint64_t last_seen = 0;
        bool resuming = false;
        if (!last.empty() && last.find_first_not_of("0123456789") == std::string::npos &&
            last.size() < 20) {
            last_seen = std::stoull(last);
            resuming = true;
        }
        handed_over_ = true;
        auto client = std::make_shared<event_session>(std::move(stream_), server_);
        {
            std::lock_guard<std::mutex> lock(server_.clients_mutex);
            server_.event_clients.push_back(client);
        }
        client->begin(std::move(head), last_seen, resuming);
    }

    void respond(response res, bool keep_alive, bool head_only = false) {
        res.keep_alive(keep_alive);
        res.prepare_payload();
        if (head_only) {
            const auto length = res.body().size();
            res.body().clear();
            res.content_length(length);
        }
        auto held = std::make_shared<response>(std::move(res));
        stream_.expires_after(server_.limits.write_timeout);
        http::async_write(stream_, *held,
                          [self = shared_from_this(), held](beast::error_code ec, std::size_t) {
                              if (ec || !held->keep_alive()) {
                                  return self->close();
                              }
                              self->read();
                          });
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    web_server::impl &server_;
    std::shared_ptr<int> connections_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    bool handed_over_ = false;
};

} // namespace

int web_server::impl::event_client_count() {
    std::lock_guard<std::mutex> lock(clients_mutex);
    event_clients.erase(std::remove_if(event_clients.begin(), event_clients.end(),
                                       [](const auto &c) { return c.expired(); }),
                        event_clients.end());
    return static_cast<int>(event_clients.size());
}

void web_server::impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
            return;
        }
        if (!ec) {
            auto session = std::make_shared<http_session>(std::move(socket), *this);
            if (*connections > config.max_connections) {
                session->refuse();
            } else {
                session->read();
            }
        }
        accept();
    });
}

web_server::web_server(web_state &state, const web_config &config, const server_limits &limits)
    : impl_(std::make_unique<impl>(state, config, limits)) {}

web_server::~web_server() {
    stop();
}

bool web_server::listen(std::string &problem) {
    beast::error_code ec;
    const auto address = asio::ip::make_address(
        impl_->config.address == "localhost" ? "127.0.0.1" : impl_->config.address, ec);
    if (ec) {
        problem = "'" + impl_->config.address + "' is not an IP address";
        return false;
    }
    const tcp::endpoint at{address, static_cast<unsigned short>(impl_->config.port)};
    impl_->acceptor.open(at.protocol(), ec);
    if (!ec) {
        impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        impl_->acceptor.bind(at, ec);
    }
    if (!ec) {
        impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        problem = "cannot listen on " + impl_->config.address + ":" +
                  std::to_string(impl_->config.port) + ": " + ec.message();
        return false;
    }
    return true;
}

std::string web_server::address_to_open() const {
    const auto at = impl_->acceptor.local_endpoint();
    const std::string host =
        at.address().is_v6() ? "[" + at.address().to_string() + "]" : at.address().to_string();
    return "http://" + host + ":" + std::to_string(at.port()) + "/";
}

bool web_server::start(std::string &problem) {
    impl_->accept();
    try {
        impl_->thread = std::thread([this] { impl_->io.run(); });
    } catch (const std::system_error &e) {
        problem = std::string("cannot start the server's thread: ") + e.what();
        return false;
    }
    return true;
}

void web_server::publish(std::vector<web_event> events) {
    if (impl_->listening->load() == 0) {
        return; // kept in the state for a client that resumes
    }
    std::vector<shared_text> texts;
    for (const web_event &event : events) {
        texts.push_back(sse(event));
    }
    std::vector<std::shared_ptr<event_session>> clients;
    {
        std::lock_guard<std::mutex> lock(impl_->clients_mutex);
        for (const auto &weak : impl_->event_clients) {
            if (auto client = weak.lock()) {
                clients.push_back(std::move(client));
            }
        }
    }
    // The first few are written here, the rest by the server's thread: a
    // send to each of many clients would hold up the library's thread.
    std::vector<std::shared_ptr<event_session>> resumed, pushed;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (i >= direct_clients) {
            pushed.push_back(std::move(clients[i]));
        } else if (!clients[i]->deliver(texts)) {
            resumed.push_back(std::move(clients[i]));
        }
    }
    if (resumed.empty() && pushed.empty()) {
        return;
    }
    asio::post(impl_->io, [resumed = std::move(resumed), pushed = std::move(pushed),
                           texts = std::move(texts)] {
        for (const auto &client : resumed) {
            client->resume();
        }
        for (const auto &client : pushed) {
            client->push(texts);
        }
    });
}

void web_server::stop() {
    if (!impl_->thread.joinable()) {
        return;
    }
    asio::post(impl_->io, [this] {
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
        std::vector<std::weak_ptr<event_session>> clients;
        {
            std::lock_guard<std::mutex> lock(impl_->clients_mutex);
            clients = impl_->event_clients;
        }
        for (const auto &weak : clients) {
            if (auto client = weak.lock()) {
                client->close();
            }
        }
        impl_->io.stop();
    });
    impl_->thread.join();
}
