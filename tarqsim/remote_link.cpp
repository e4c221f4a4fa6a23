// The remote device's connection: Boost.Beast's HTTP client over Asio. Each
// wait runs the connection's own io_context until the operation completes,
// its deadline passes (the socket is then closed, which completes it) or a
// stop arrives (io_context::stop from the stopping thread wakes the wait).
#include "remote_link.h"

#include <utility> // before Asio: its awaitable header needs std::exchange

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "debug_log.h"
#include "monitor.h"
#include "remote_stream.h"
#include "status_codes.h"
#include "trace_parser.h"

namespace tarqsim {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using clock_type = std::chrono::steady_clock;

constexpr auto connect_timeout = std::chrono::seconds(5);
constexpr auto head_timeout = std::chrono::seconds(5);
constexpr auto first_backoff = std::chrono::seconds(1);
constexpr auto last_backoff = std::chrono::seconds(30);
constexpr auto least_silence = std::chrono::seconds(10);
constexpr const char *trace_path = "/api/trace";

// How long a live stream may stay silent before the connection counts as
// lost (a sleeping peer or a dropped network sends no close): three of
// the remote side's intervals, and never less than least_silence.
clock_type::duration silence_limit(const tarqtrace::trace_recording &head) {
    const tarqtrace::recorded_session *session = tarqtrace::first_session(head);
    auto interval = std::chrono::milliseconds(session != nullptr ? session->interval : 0);
    return std::max<clock_type::duration>(least_silence, 3 * interval);
}

std::string seconds_text(clock_type::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

// Why an operation ended, for a message.
enum class outcome { done, failed, timed_out, stopped };

class connection {
public:
    explicit connection(const remote_address &address)
        : address_(address), resolver_(io_), socket_(io_) {}

    // From any thread: the current wait, and every later one, ends at once.
    void stop() {
        stop_asked_.store(true);
        io_.stop();
    }

    // Resolves, connects, asks for the trace and reads the response's
    // header. why: what went wrong; http_status: the answer's, if any.
    outcome open(std::string &why, unsigned &http_status) {
        http_status = 0;
        const auto deadline = clock_type::now() + connect_timeout;
        tcp::resolver::results_type endpoints;
        outcome o = run(deadline, [&](auto done) {
            resolver_.async_resolve(
                address_.host, address_.port,
                [&, done](const beast::error_code &ec, tcp::resolver::results_type found) {
                    endpoints = std::move(found);
                    done(ec);
                });
        });
        if (o != outcome::done) {
            why = o == outcome::failed ? "cannot resolve " + address_.host + ": " + ec_.message()
                                       : "no answer within " + seconds_text(connect_timeout);
            return o;
        }
        o = run(deadline, [&](auto done) {
            asio::async_connect(
                socket_, endpoints,
                [done](const beast::error_code &ec, const tcp::endpoint &) { done(ec); });
        });
        if (o == outcome::done) {
            request_.method(http::verb::get);
            request_.target(trace_path);
            request_.version(11);
            request_.set(http::field::host, address_.text.substr(std::strlen("http://")));
            request_.set(http::field::user_agent, "libtarq remote device");
            o = run(deadline, [&](auto done) {
                http::async_write(socket_, request_,
                                  [done](const beast::error_code &ec, std::size_t) { done(ec); });
            });
        }
        if (o == outcome::done) {
            parser_.emplace();
            // A live stream has no end. (Boost 1.74 compares a length with
            // boost::none as greater, so "no limit" is the largest one.)
            parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
            o = run(deadline, [&](auto done) {
                http::async_read_header(
                    socket_, buffer_, *parser_,
                    [done](const beast::error_code &ec, std::size_t) { done(ec); });
            });
        }
        if (o == outcome::done) {
            http_status = parser_->get().result_int();
        }
        if (o != outcome::stopped && o != outcome::done) {
            why = o == outcome::failed ? ec_.message()
                                       : "no answer within " + seconds_text(connect_timeout);
        }
        return o;
    }

    std::string http_reason() const {
        return parser_ ? std::string(parser_->get().reason()) : std::string();
    }

    // Reads the next bytes of the body, at most until the deadline.
    outcome read_some(clock_type::time_point deadline, std::string_view &bytes, std::string &why) {
        bytes = {};
        if (parser_->is_done()) {
            why = "the server ended the stream";
            return outcome::failed;
        }
        auto &body = parser_->get().body();
        body.data = chunk_;
        body.size = sizeof chunk_;
        outcome o = run(deadline, [&](auto done) {
            http::async_read_some(socket_, buffer_, *parser_,
                                  [done](const beast::error_code &ec, std::size_t) { done(ec); });
        });
        if (o == outcome::failed && ec_ == http::error::need_buffer) {
            o = outcome::done; // the chunk is full
        }
        if (o == outcome::done || o == outcome::failed) {
            bytes = std::string_view(chunk_, sizeof chunk_ - body.size);
        }
        if (o == outcome::failed) {
            why = ec_ == http::error::end_of_stream || ec_ == asio::error::eof ||
                          ec_ == http::error::partial_message
                      ? "the server closed the connection"
                      : ec_.message();
        }
        return o;
    }

private:
    // Starts an operation, whose handler calls done(error), and runs the
    // io_context until it completes, times out or is stopped.
    template <typename Start> outcome run(clock_type::time_point deadline, Start start) {
        if (stop_asked_.load()) {
            return outcome::stopped;
        }
        if (io_.stopped()) {
            io_.restart(); // it runs out of work between operations
        }
        bool completed = false;
        start([this, &completed](const beast::error_code &ec) {
            ec_ = ec;
            completed = true;
        });
        bool timed_out = false;
        while (!completed) {
            io_.run_one_until(deadline);
            if (stop_asked_.load()) {
                // Abandoned: the handler still refers to this frame, so
                // nothing may run it any more; the io_context is destroyed
                // with the connection without running it.
                return outcome::stopped;
            }
            if (!completed && clock_type::now() >= deadline && !timed_out) {
                timed_out = true;
                beast::error_code ignored;
                resolver_.cancel();
                socket_.close(ignored); // the operation completes, aborted
                deadline = clock_type::time_point::max();
            }
            if (!completed && io_.stopped()) {
                io_.restart();
            }
        }
        if (timed_out) {
            return outcome::timed_out;
        }
        return ec_ ? outcome::failed : outcome::done;
    }

    const remote_address &address_;
    asio::io_context io_;
    tcp::resolver resolver_;
    tcp::socket socket_;
    std::atomic<bool> stop_asked_{false};
    beast::error_code ec_;
    http::request<http::empty_body> request_;
    beast::flat_buffer buffer_;
    std::optional<http::response_parser<http::buffer_body>> parser_;
    char chunk_[16 * 1024];
};

std::string stream_name(const remote_address &address) {
    return "remote device " + address.text + trace_path;
}

void print_errors(const std::string &errors) {
    std::istringstream lines(errors);
    std::string line;
    while (std::getline(lines, line)) {
        error_line("%s", line.c_str());
    }
}

// A connection that has read the head of the trace, or why it has not.
struct head_result {
    outcome how = outcome::failed;
    int32_t status = status_no_device; // for the open
    std::string why;                   // empty when the messages are printed already
};

// Connects and reads until the head is complete. Live callbacks that came
// in the same bytes as the head's end are left in arrived.
head_result connect_and_read_head(connection &c, trace_stream &stream,
                                  std::vector<tarqtrace::recorded_callback> &arrived) {
    head_result r;
    unsigned http_status = 0;
    r.how = c.open(r.why, http_status);
    if (r.how != outcome::done) {
        r.why = "cannot connect: " + r.why;
        return r;
    }
    if (http_status != 200) {
        r.how = outcome::failed;
        r.status = status_bad_description;
        r.why = "does not answer a trace: HTTP " + std::to_string(http_status) + " " +
                c.http_reason() + " for " + trace_path;
        return r;
    }
    const auto deadline = clock_type::now() + head_timeout;
    while (stream.current() == trace_stream::phase::head) {
        std::string_view bytes;
        std::string why;
        r.how = c.read_some(deadline, bytes, why);
        stream.feed(bytes, arrived);
        if (stream.current() == trace_stream::phase::failed) {
            r.how = outcome::failed;
            r.status = status_bad_description;
            r.why.clear();
            print_errors(stream.error());
            return r;
        }
        if (stream.current() == trace_stream::phase::live) {
            break;
        }
        if (r.how != outcome::done) {
            r.why = r.how == outcome::timed_out ? "the head of its trace did not arrive within " +
                                                      seconds_text(head_timeout)
                                                : "the head of its trace is incomplete: " + why;
            return r;
        }
    }
    r.how = outcome::done;
    r.status = status_ok;
    return r;
}

// The module behind a head: what it said of itself.
bool same_device(const tarqtrace::trace_recording &a, const tarqtrace::trace_recording &b,
                 std::string &difference) {
    const auto version = [](const tarqtrace::trace_recording &t) {
        return t.version_answer ? t.version_answer->text : std::string("(none)");
    };
    if (version(a) != version(b)) {
        difference = "version '" + version(b) + "' where it was '" + version(a) + "'";
        return false;
    }
    const auto mask = [](const tarqtrace::trace_recording &t) {
        return t.query_answer ? t.query_answer->mask : 0u;
    };
    if (mask(a) != mask(b)) {
        char text[64];
        std::snprintf(text, sizeof text, "sensors 0x%02X where they were 0x%02X", mask(b), mask(a));
        difference = text;
        return false;
    }
    const auto same_identity = [](const auto &x, const auto &y) {
        return x.first == y.first && x.second.status == y.second.status &&
               x.second.record == y.second.record;
    };
    if (a.identities.size() != b.identities.size() ||
        !std::equal(a.identities.begin(), a.identities.end(), b.identities.begin(),
                    same_identity)) {
        difference = "other sensor identities";
        return false;
    }
    return true;
}

struct opened_state {
    std::mutex mutex;
    tarqtrace::trace_recording head;
};

opened_state &opened() {
    static opened_state *s = new opened_state; // never destroyed, like the device's state
    return *s;
}

// The monitor's stop reaches the connection through this.
void stop_connection(void *c) {
    static_cast<connection *>(c)->stop();
}

// Where the last connection's live part stood, so that a reconnection to
// the same session hands over nothing twice.
struct delivered_mark {
    bool any = false;
    std::string start_text;
    int64_t session_at_us = 0;
    int64_t last_offset_us = 0;
};

bool same_session(const delivered_mark &mark, const tarqtrace::trace_recording &head) {
    const tarqtrace::recorded_session *session = tarqtrace::first_session(head);
    return mark.any && session != nullptr && mark.start_text == head.start_text &&
           mark.session_at_us == session->at_us;
}

enum class live_end { stopped, lost };

// Moves the mark to the session a connection's live part is of: whether it
// resumes where the last connection of the same session stood.
bool take_up_session(delivered_mark &mark, const tarqtrace::trace_recording &head) {
    const bool resumed = same_session(mark, head);
    const tarqtrace::recorded_session *session = tarqtrace::first_session(head);
    mark.any = true;
    mark.start_text = head.start_text;
    mark.session_at_us = session != nullptr ? session->at_us : 0;
    return resumed;
}

// Hands the callbacks that arrived over to the monitor in whole rounds,
// leaving out what a resumed connection handed over before it was lost.
class live_handover {
public:
    live_handover(monitor &m, trace_stream &stream, delivered_mark &mark, bool resumed)
        : m_(m), stream_(stream), mark_(mark), skipping_(resumed), gate_(stream.head()) {}

    // False once a stop is asked.
    bool hand_over(std::vector<tarqtrace::recorded_callback> &arrived) {
        if (stream_.live_sessions() > 0) {
            skipping_ = false; // offsets count from a new monitor line now
        }
        for (const tarqtrace::recorded_callback &callback : arrived) {
            if (skipping_ && callback.offset_us <= mark_.last_offset_us) {
                gate_.open(); // the stream goes on from what was handed over
                continue;     // handed over before the connection was lost
            }
            skipping_ = false;
            ready_.clear();
            gate_.pass(callback, ready_);
            for (const tarqtrace::recorded_callback &now : ready_) {
                if (m_.stop_requested()) {
                    return false;
                }
                deliver_recorded(m_, now);
                mark_.last_offset_us = now.offset_us;
            }
        }
        arrived.clear();
        if (stream_.live_sessions() > 0) {
            mark_.any = false; // a reconnection cannot tell what it already had
        }
        return true;
    }

private:
    monitor &m_;
    trace_stream &stream_;
    delivered_mark &mark_;
    bool skipping_;
    round_gate gate_;
    std::vector<tarqtrace::recorded_callback> ready_;
};

// Says why a connection's live part ended, the server's last word with it.
void say_connection_lost(const remote_address &address, const trace_stream &stream,
                         std::string why) {
    if (!stream.last_note().empty()) {
        why += " (its last word: " + stream.last_note() + ")";
    }
    error_line("remote device %s: connection lost: %s", address.text.c_str(), why.c_str());
}

// Hands over the live callbacks of one connection until it is lost or the
// monitor stops.
live_end deliver_live(monitor &m, connection &c, trace_stream &stream,
                      std::vector<tarqtrace::recorded_callback> &arrived, delivered_mark &mark,
                      const remote_address &address) {
    live_handover handover(m, stream, mark, take_up_session(mark, stream.head()));
    const auto silence = silence_limit(stream.head());
    for (;;) {
        if (!handover.hand_over(arrived)) {
            return live_end::stopped;
        }
        std::string_view bytes;
        std::string why;
        outcome o = c.read_some(clock_type::now() + silence, bytes, why);
        if (o == outcome::stopped) {
            return live_end::stopped;
        }
        stream.feed(bytes, arrived);
        if (stream.current() == trace_stream::phase::failed) {
            print_errors(stream.error());
            arrived.clear(); // nothing after a line that does not read
            return live_end::lost;
        }
        if (o != outcome::done) {
            if (!handover.hand_over(arrived)) {
                return live_end::stopped;
            }
            if (o == outcome::timed_out) {
                why = "nothing arrived for " + seconds_text(silence);
            }
            say_connection_lost(address, stream, why);
            return live_end::lost;
        }
    }
}

} // namespace

int32_t read_remote_head(const remote_address &address, tarqtrace::trace_recording &head) {
    connection c(address);
    trace_stream stream(stream_name(address));
    std::vector<tarqtrace::recorded_callback> arrived;
    head_result r = connect_and_read_head(c, stream, arrived);
    if (r.how != outcome::done) {
        if (!r.why.empty()) {
            error_line("remote device %s: %s", address.text.c_str(), r.why.c_str());
        }
        return r.status;
    }
    head = stream.head();
    return status_ok;
}

void remember_opened_head(const tarqtrace::trace_recording &head) {
    opened_state &s = opened();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.head = head;
}

void note_remote_parameters(const remote_address &address, int32_t interval_ms, uint32_t mask) {
    tarqtrace::trace_recording head;
    {
        opened_state &s = opened();
        std::lock_guard<std::mutex> lock(s.mutex);
        head = s.head;
    }
    const tarqtrace::recorded_session *session = tarqtrace::first_session(head);
    if (session == nullptr || (session->interval == interval_ms && session->mask == mask)) {
        return;
    }
    static std::atomic<bool> said{false};
    if (said.exchange(true)) {
        return;
    }
    error_line("remote device %s: its server monitors the sensors 0x%02X every %d ms, as set up "
               "there; the sensors 0x%02X every %d ms asked for here do not apply",
               address.text.c_str(), session->mask, session->interval, mask, interval_ms);
}

void play_remote(monitor &m, const remote_source &source) {
    const remote_address &address = source.address;
    tarqtrace::trace_recording opened_head;
    {
        opened_state &s = opened();
        std::lock_guard<std::mutex> lock(s.mutex);
        opened_head = s.head;
    }
    delivered_mark mark;
    auto backoff = clock_type::duration(first_backoff);
    bool first = true;
    for (;;) {
        {
            connection c(address);
            m.set_waker(stop_connection, &c);
            trace_stream stream(stream_name(address));
            std::vector<tarqtrace::recorded_callback> arrived;
            head_result r = connect_and_read_head(c, stream, arrived);
            std::string difference;
            live_end end = live_end::lost;
            if (r.how == outcome::stopped) {
                end = live_end::stopped;
            } else if (r.how != outcome::done) {
                if (!r.why.empty()) {
                    error_line("remote device %s: %s", address.text.c_str(), r.why.c_str());
                }
            } else if (!same_device(opened_head, stream.head(), difference)) {
                error_line("remote device %s: another device answers there now (%s): "
                           "nothing of it is delivered",
                           address.text.c_str(), difference.c_str());
            } else {
                if (!first) {
                    error_line("remote device %s: connected again, readings resume",
                               address.text.c_str());
                }
                backoff = first_backoff;
                end = deliver_live(m, c, stream, arrived, mark, address);
            }
            m.set_waker(nullptr, nullptr); // before the connection goes
            if (end == live_end::stopped) {
                return;
            }
        }
        first = false;
        error_line("remote device %s: reconnecting in %s", address.text.c_str(),
                   seconds_text(backoff).c_str());
        if (!m.wait_until(clock_type::now() + backoff)) {
            return;
        }
        backoff = std::min<clock_type::duration>(2 * backoff, last_backoff);
    }
}

} // namespace tarqsim
