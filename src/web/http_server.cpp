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
#include "net_limits.h"
#include "request_rules.h"
#include "streamed_reply.h"
#include "web_files.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

class stream_session;
struct sse_text;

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
    // Open connections. Counted up on the server's thread, down wherever a
    // session's last reference goes (an event session's may go on the
    // library's thread); shared with the sessions, which may outlive the
    // rest when the server stops.
    std::shared_ptr<std::atomic<int>> connections = std::make_shared<std::atomic<int>>(0);
    // Read by the library's thread too, which writes to the first clients
    // itself.
    std::mutex clients_mutex;
    std::vector<std::weak_ptr<stream_session>> event_clients; // under clients_mutex
    std::vector<std::weak_ptr<stream_session>> trace_clients; // under clients_mutex
    // Event clients connected; read by the library's thread, which posts
    // nothing while there are none (a new one gets the latest state).
    // Shared as connections is.
    std::shared_ptr<std::atomic<int>> listening = std::make_shared<std::atomic<int>>(0);
    // Trace clients connected, the same way: no record is formatted while
    // there are none.
    std::shared_ptr<std::atomic<int>> trace_listening = std::make_shared<std::atomic<int>>(0);
    // The session's trace, when it is served; set before the server starts.
    const session_trace *trace = nullptr;
    // The metrics text of the state's last change, on the server's thread.
    uint64_t metrics_change = ~uint64_t{0};
    std::string metrics;
    // After an accept fails (no file left, say), the next waits: from a
    // tenth of a second, twice as long each time, up to a second.
    asio::steady_timer accept_pause{io};
    std::chrono::milliseconds accept_delay{0};

    void accept();
    void accept_later();
    // Event and trace clients, which share one cap.
    int event_client_count();
    void publish_to(std::vector<std::weak_ptr<stream_session>> &list, std::vector<sse_text> texts);
};

namespace {

using shared_text = std::shared_ptr<const std::string>;

// An event's text with its id (0 for one without); a trace's line.
struct sse_text {
    uint64_t id;
    shared_text text;
};

// How many event clients the library's thread writes to itself.
constexpr std::size_t direct_clients = 4;

shared_text sse(const web_event &event) {
    return std::make_shared<const std::string>("id: " + std::to_string(event.id) + "\nevent: " +
                                               event.name + "\ndata: " + event.data + "\n\n");
}

shared_text sse_unnumbered(const std::string &name, const std::string &data) {
    return std::make_shared<const std::string>("event: " + name + "\ndata: " + data + "\n\n");
}

// Every route's type, in one switch without a default: a route added
// without one is a warning, so an error in the test command.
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
    case route::state:
    case route::device:
    case route::guidance:
    case route::history:
        return "application/json";
    case route::history_csv:
        return "text/csv; charset=utf-8; header=present";
    case route::events:
        return "text/event-stream";
    case route::trace:
        return "text/plain; charset=utf-8";
    }
    return "application/octet-stream"; // not reached: every route is named above
}

// The head of a stream that ends with its connection: the events, the trace.
std::string stream_head(const char *content_type, const std::string &cors) {
    std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + content_type +
                       "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                       "Connection: close\r\n";
    if (!cors.empty()) {
        head += "Access-Control-Allow-Origin: " + cors + "\r\n";
    }
    return head + "\r\n";
}

std::string event_stream_head(const std::string &cors) {
    return stream_head(content_type(route::events), cors);
}

std::string trace_stream_head(const std::string &cors) {
    return stream_head(content_type(route::trace), cors);
}

// What a stream is: Server-Sent Events, or the session's trace.
enum class stream_kind { events, trace };

// A trace client's last line, when it falls behind: a comment, so that what
// it got is still a trace, and it knows why it ends.
const char *const trace_cut_line = "# cut off: this client fell behind; reconnect\n";
// What keeps an idle trace line alive: a comment too.
const char *const trace_ping_line = "# ping\n";

// What is left of texts once their first `sent` bytes are gone: the one cut
// in two as a text of its own, the rest shared as they were.
std::vector<shared_text> unsent(const std::vector<shared_text> &texts, std::size_t sent) {
    std::vector<shared_text> rest;
    for (const shared_text &text : texts) {
        if (sent >= text->size()) {
            sent -= text->size();
        } else if (sent > 0) {
            rest.push_back(std::make_shared<const std::string>(*text, sent));
            sent = 0;
        } else {
            rest.push_back(text);
        }
    }
    return rest;
}

// One client of /api/events or /api/trace. What it is sent goes out in
// this order: the texts it must have whole (what it is sent on connect: for
// events the head, the device, what it missed, the state; for the trace the
// head and the trace's head; then the rest of a text the socket took only
// part of), a skipped mark when events were dropped, and the queue of whole
// texts, each made once and shared by every client. Only the queue is
// bounded: an event client too slow for it skips its oldest events, and the
// mark says how many; a trace client, whose records must not have a gap,
// is cut off instead, its last line saying why. So a text once begun is
// finished before anything else, and nothing is ever dropped from inside one.
//
// What a client may have unsent is bounded: the queue, the one write
// under way, and the socket's send buffer, kept small. A client that has
// taken nothing for the write timeout (the socket's peer acknowledged
// nothing, where the platform tells) is cut off.
//
// While its line is idle, the library's thread writes an event itself,
// without waiting (what the socket does not take at once is left to the
// server's thread): the client has it without a second thread woken. Every
// use of the queue and the socket is under the session's lock.
class stream_session : public std::enable_shared_from_this<stream_session> {
public:
    stream_session(beast::tcp_stream stream, web_server::impl &server, stream_kind kind)
        : stream_(std::move(stream)), server_(server), kind_(kind),
          connections_(server.connections),
          listening_(kind == stream_kind::events ? server.listening : server.trace_listening),
          ping_(stream_.get_executor()), watch_(stream_.get_executor()) {
        listening_->fetch_add(1);
    }

    // Wherever the last reference goes, the library's thread included: it
    // touches nothing but the session's own members and the two atomic
    // counts.
    ~stream_session() {
        connections_->fetch_sub(1);
        listening_->fetch_sub(1);
    }

    // The client is listed before its first texts are taken, so that it
    // misses nothing: what the library's thread gave it meanwhile waits
    // behind them, and what of it they already hold (ids up to seen_up_to)
    // is left out.
    void begin(std::vector<shared_text> first, uint64_t seen_up_to) {
        std::lock_guard<std::mutex> lock(mutex_);
        whole_ = std::move(first);
        seen_up_to_ = seen_up_to;
        std::erase_if(queue_, [&](const sse_text &t) {
            const bool held = t.id != 0 && t.id <= seen_up_to_;
            queued_bytes_ -= held ? t.text->size() : 0;
            return held;
        });
        if (last_dropped_ <= seen_up_to_) {
            skipped_ = 0; // the oldest go first: none dropped is missed
        }
        begun_ = true;
        // No timer is set again for each write: a watch looks at the
        // client's progress once a second. Each event goes out as it comes,
        // not held back for the client's acknowledgement of the last; a
        // write from the library's thread returns at once.
        stream_.expires_never();
        beast::error_code ignored;
        stream_.socket().set_option(tcp::no_delay(true), ignored);
        stream_.socket().set_option(
            asio::socket_base::send_buffer_size(static_cast<int>(server_.limits.send_buffer)),
            ignored);
        stream_.socket().non_blocking(true, ignored);
        last_progress_ = std::chrono::steady_clock::now();
        schedule_ping();
        schedule_watch();
        write_next();
    }

    // On the server's thread.
    void push(const std::vector<sse_text> &texts) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const sse_text &text : texts) {
            enqueue(text);
        }
        write_next();
    }

    // On the library's thread: written at once when the line is idle,
    // queued for the server's thread otherwise. False when the server's
    // thread has to be asked to go on.
    bool deliver(const std::vector<sse_text> &texts) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || cut_) {
            return true;
        }
        if (!begun_ || writing_ || !whole_.empty() || !queue_.empty()) {
            for (const sse_text &text : texts) {
                enqueue(text);
            }
            return !begun_ || writing_; // begin, or the write under way, goes on with them
        }
        std::vector<shared_text> sending;
        std::vector<asio::const_buffer> buffers;
        std::size_t total = 0;
        for (const sse_text &text : texts) {
            if (text.id == 0 || text.id > seen_up_to_) {
                sending.push_back(text.text);
                buffers.push_back(asio::buffer(*text.text));
                total += text.text->size();
            }
        }
        beast::error_code ec;
        std::size_t sent = stream_.socket().write_some(buffers, ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
            close_line(); // gone
            return true;
        }
        sent = ec ? 0 : sent;
        taken_ += sent;
        if (sent == total) {
            return true;
        }
        whole_ = unsent(sending, sent); // its events are begun: finished before anything else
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
    // Only whole events wait here, so only whole events are dropped.
    void enqueue(const sse_text &text) {
        if (text.id != 0 && text.id <= seen_up_to_) {
            return; // the catch-up had it
        }
        if (cut_) {
            return; // nothing after the last line
        }
        if (kind_ == stream_kind::trace) {
            return enqueue_record(text);
        }
        if (queue_.size() >= server_.limits.queued_events) {
            last_dropped_ = std::max(last_dropped_, queue_.front().id);
            queue_.pop_front();
            ++skipped_;
        }
        queue_.push_back(text);
    }

    // A trace's records have no gap: a client too slow for its bounds is
    // given what it began, then the last line, and the line is closed.
    void enqueue_record(const sse_text &text) {
        if (queue_.size() >= server_.limits.queued_trace_lines ||
            queued_bytes_ + text.text->size() > server_.limits.queued_trace_bytes) {
            queue_.clear();
            queued_bytes_ = 0;
            cut_ = true;
            queue_.push_back({0, std::make_shared<const std::string>(trace_cut_line)});
            return;
        }
        queued_bytes_ += text.text->size();
        queue_.push_back(text);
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
                    self->enqueue({0, self->kind_ == stream_kind::events
                                          ? sse_unnumbered("ping", "{}")
                                          : std::make_shared<const std::string>(trace_ping_line)});
                }
                self->write_next();
                self->schedule_ping();
            }
        });
    }

    // A client that has taken nothing for the write timeout while something
    // waited for it ends: it is gone, or does not read. Taken is what its
    // side acknowledged, where the platform tells, else what the socket
    // took.
    void schedule_watch() {
        watch_.expires_after(std::chrono::seconds(1));
        watch_.async_wait([self = shared_from_this()](beast::error_code ec) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (ec || self->closed_) {
                return;
            }
            if (self->stalled()) {
                return self->close_line();
            }
            self->schedule_watch();
        });
    }

    bool stalled() {
        const std::optional<std::size_t> in_kernel =
            unacknowledged_bytes(static_cast<std::uintptr_t>(stream_.socket().native_handle()));
        // What the socket holds may include answers sent before the events.
        const uint64_t acknowledged = taken_ - std::min<uint64_t>(taken_, in_kernel.value_or(0));
        const bool waiting =
            writing_ || !whole_.empty() || !queue_.empty() || in_kernel.value_or(0) > 0;
        const auto now = std::chrono::steady_clock::now();
        if (!waiting || acknowledged != acknowledged_) {
            acknowledged_ = acknowledged;
            last_progress_ = now;
            return false;
        }
        return now - last_progress_ > server_.limits.write_timeout;
    }

    // Under the lock: all that waits, in one write of what the socket takes;
    // the rest, if any, first in the next.
    void write_next() {
        if (writing_ || closed_) {
            return;
        }
        if (whole_.empty() && queue_.empty() && skipped_ == 0) {
            if (cut_) {
                close_line(); // the last line is written
            }
            return;
        }
        current_ = std::move(whole_);
        whole_.clear();
        if (skipped_ > 0) {
            current_.push_back(
                sse_unnumbered("skipped", "{\"skipped\":" + std::to_string(skipped_) + "}"));
            skipped_ = 0;
        }
        for (sse_text &text : queue_) {
            current_.push_back(std::move(text.text));
        }
        queue_.clear();
        queued_bytes_ = 0;
        buffers_.clear();
        for (const shared_text &text : current_) {
            buffers_.push_back(asio::buffer(*text));
        }
        writing_ = true;
        stream_.async_write_some(
            buffers_, [self = shared_from_this()](beast::error_code ec, std::size_t sent) {
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->writing_ = false;
                if (ec) {
                    self->close_line(); // gone
                    return;
                }
                self->taken_ += sent;
                std::vector<shared_text> rest = unsent(self->current_, sent);
                self->current_.clear();
                rest.insert(rest.end(), self->whole_.begin(), self->whole_.end());
                self->whole_ = std::move(rest);
                self->write_next();
            });
    }

    beast::tcp_stream stream_;
    web_server::impl &server_;
    const stream_kind kind_;
    std::shared_ptr<std::atomic<int>> connections_;
    std::shared_ptr<std::atomic<int>> listening_;
    asio::steady_timer ping_;
    asio::steady_timer watch_;
    std::mutex mutex_;
    std::vector<shared_text> whole_; // sent whole before the queue
    std::deque<sse_text> queue_;
    std::vector<shared_text> current_;
    std::vector<asio::const_buffer> buffers_;
    uint64_t seen_up_to_ = 0;   // the newest id the catch-up covered
    uint64_t last_dropped_ = 0; // the newest id dropped from the queue
    uint64_t taken_ = 0;        // bytes the socket took
    uint64_t acknowledged_ = 0;
    std::chrono::steady_clock::time_point last_progress_;
    std::size_t skipped_ = 0;
    std::size_t queued_bytes_ = 0; // of a trace's queue
    bool cut_ = false;             // a trace client's last line is queued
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

// One connection: requests one after the other, each head read within the
// read timeout, until the client closes, asks for events, or errs.
class http_session : public std::enable_shared_from_this<http_session> {
public:
    http_session(tcp::socket socket, web_server::impl &server)
        : stream_(std::move(socket)), server_(server), connections_(server.connections) {
        connections_->fetch_add(1);
    }

    ~http_session() {
        if (!handed_over_) {
            connections_->fetch_sub(1);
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
        const auto hosts = req.equal_range(http::field::host);
        const verdict v =
            judge_request({method, target, host, origin,
                           static_cast<std::size_t>(std::distance(hosts.first, hosts.second))},
                          server_.rules);
        if (v.status != 200) {
            response res = plain(req, static_cast<http::status>(v.status), v.message);
            if (v.status == 405) {
                res.set(http::field::allow, "GET, HEAD");
            }
            return respond(std::move(res), req.keep_alive(), req.method() == http::verb::head);
        }
        if (v.where == route::events) {
            return req.method() == http::verb::head
                       ? stream_head_only(event_stream_head(allowed_origin(origin, server_.rules)))
                       : begin_events(req, origin);
        }
        if (v.where == route::trace) {
            if (server_.trace == nullptr) {
                return respond(plain(req, http::status::not_found, "no trace is served here"),
                               req.keep_alive(), req.method() == http::verb::head);
            }
            return req.method() == http::verb::head
                       ? stream_head_only(trace_stream_head(allowed_origin(origin, server_.rules)))
                       : begin_trace(req, origin);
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
        case route::events: // streamed, by begin_events() and begin_trace()
        case route::trace:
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
        const quantity_unit *unit = find_quantity(key);
        const bool head_only = req.method() == http::verb::head;
        if (unit == nullptr && !csv) {
            return respond(plain(req, http::status::bad_request,
                                 "quantity=<key> is needed: " + quantity_keys_text()),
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
            res.set(http::field::content_type, content_type(route::history_csv));
            res.set(http::field::content_disposition, "attachment; filename=\"tarq-history.csv\"");
            auto reader = std::make_shared<history_csv>(server_.state.read_history_csv(*from));
            pieces = [reader](std::string &text) { return reader->next(text); };
        } else {
            res.set(http::field::content_type, content_type(route::history));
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
        std::string head = event_stream_head(allowed_origin(origin, server_.rules));
        const std::string last(req["Last-Event-ID"]);
        std::optional<uint64_t> last_seen;
        if (!last.empty() && last.find_first_not_of("0123456789") == std::string::npos &&
            last.size() < 20) {
            last_seen = std::stoull(last);
        }
        auto client = hand_over(stream_kind::events, server_.event_clients);
        const event_catch_up up = server_.state.catch_up(last_seen);
        std::vector<shared_text> first;
        first.push_back(std::make_shared<const std::string>(std::move(head)));
        first.push_back(sse_unnumbered("device", server_.state.device_document()));
        if (up.ahead) {
            first.push_back(sse_unnumbered("skipped", "{\"reason\":\"restarted\"}"));
        } else if (up.lost) {
            first.push_back(sse_unnumbered("skipped", "{\"reason\":\"no longer kept\"}"));
        }
        bool state_replayed = false;
        for (const web_event &event : up.missed) {
            first.push_back(sse(event));
            state_replayed = state_replayed || event.name == "state";
        }
        if (!state_replayed) { // else the last one replayed is the latest
            first.push_back(sse_unnumbered("state", up.state));
        }
        client->begin(std::move(first), up.newest);
    }

    // The session as a trace: its head, then each record from now on.
    void begin_trace(const request &req, const std::string &origin) {
        if (server_.event_client_count() >= server_.config.max_event_clients) {
            return respond(plain(req, http::status::service_unavailable,
                                 "too many event clients: try again later"),
                           false);
        }
        std::string head = trace_stream_head(allowed_origin(origin, server_.rules));
        auto client = hand_over(stream_kind::trace, server_.trace_clients);
        std::vector<shared_text> first;
        first.push_back(std::make_shared<const std::string>(std::move(head)));
        first.push_back(std::make_shared<const std::string>(server_.trace->head()));
        client->begin(std::move(first), 0);
    }

    // The connection, listed as a stream's client before its first texts
    // are taken.
    std::shared_ptr<stream_session> hand_over(stream_kind kind,
                                              std::vector<std::weak_ptr<stream_session>> &list) {
        handed_over_ = true;
        auto client = std::make_shared<stream_session>(std::move(stream_), server_, kind);
        std::lock_guard<std::mutex> lock(server_.clients_mutex);
        list.push_back(client);
        return client;
    }

    // HEAD of a stream: the head a GET gets, and no stream after it.
    void stream_head_only(std::string text) {
        auto head = std::make_shared<const std::string>(std::move(text));
        stream_.expires_after(server_.limits.write_timeout);
        asio::async_write(
            stream_, asio::buffer(*head),
            [self = shared_from_this(), head](beast::error_code, std::size_t) { self->close(); });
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
    std::shared_ptr<std::atomic<int>> connections_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    bool handed_over_ = false;
};

} // namespace

int web_server::impl::event_client_count() {
    std::lock_guard<std::mutex> lock(clients_mutex);
    const auto gone = [](const auto &c) { return c.expired(); };
    std::erase_if(event_clients, gone);
    std::erase_if(trace_clients, gone);
    return static_cast<int>(event_clients.size() + trace_clients.size());
}

void web_server::impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
            return;
        }
        if (ec) {
            return accept_later(); // at once, it would fail again at once
        }
        accept_delay = std::chrono::milliseconds(0);
        auto session = std::make_shared<http_session>(std::move(socket), *this);
        if (connections->load() > config.max_connections) {
            session->refuse();
        } else {
            session->read();
        }
        accept();
    });
}

void web_server::impl::accept_later() {
    accept_delay = std::clamp(accept_delay * 2, std::chrono::milliseconds(100),
                              std::chrono::milliseconds(1000));
    accept_pause.expires_after(accept_delay);
    accept_pause.async_wait([this](beast::error_code ec) {
        if (!ec && acceptor.is_open()) {
            accept();
        }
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
    // Listening on every address: a browser on this machine opens loopback.
    asio::ip::address address = at.address();
    if (address.is_unspecified()) {
        address = address.is_v6() ? asio::ip::address(asio::ip::address_v6::loopback())
                                  : asio::ip::address(asio::ip::address_v4::loopback());
    }
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return "http://" + host + ":" + std::to_string(at.port()) + "/";
}

int web_server::port() const {
    return impl_->acceptor.local_endpoint().port();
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
    std::vector<sse_text> texts;
    for (const web_event &event : events) {
        texts.push_back({event.id, sse(event)});
    }
    impl_->publish_to(impl_->event_clients, std::move(texts));
}

void web_server::serve_trace(const session_trace &trace) {
    impl_->trace = &trace;
}

void web_server::publish_trace(int32_t error_code, uint32_t kind, const SensorReading *reading) {
    if (impl_->trace == nullptr || impl_->trace_listening->load() == 0) {
        return;
    }
    std::string line;
    impl_->trace->callback_line(line, error_code, kind, reading);
    line += '\n';
    impl_->publish_to(impl_->trace_clients,
                      {{0, std::make_shared<const std::string>(std::move(line))}});
}

void web_server::impl::publish_to(std::vector<std::weak_ptr<stream_session>> &list,
                                  std::vector<sse_text> texts) {
    std::vector<std::shared_ptr<stream_session>> clients;
    {
        std::lock_guard<std::mutex> lock(clients_mutex);
        for (const auto &weak : list) {
            if (auto client = weak.lock()) {
                clients.push_back(std::move(client));
            }
        }
    }
    // The first few are written here, the rest by the server's thread: a
    // send to each of many clients would hold up the library's thread.
    std::vector<std::shared_ptr<stream_session>> resumed, pushed;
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
    asio::post(
        io, [resumed = std::move(resumed), pushed = std::move(pushed), texts = std::move(texts)] {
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
        impl_->accept_pause.cancel();
        std::vector<std::weak_ptr<stream_session>> clients;
        {
            std::lock_guard<std::mutex> lock(impl_->clients_mutex);
            clients = impl_->event_clients;
            clients.insert(clients.end(), impl_->trace_clients.begin(), impl_->trace_clients.end());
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
