#include <utility> // before Asio: its awaitable header needs std::exchange

#include "streamed_reply.h"

#include <boost/asio.hpp>

#include <memory>
#include <optional>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// What one write gathers before it goes: enough to keep the writes few,
// little enough to keep memory flat.
constexpr std::size_t chunk_bytes = 32 * 1024;

class streamed_reply : public std::enable_shared_from_this<streamed_reply> {
public:
    streamed_reply(beast::tcp_stream &stream, http::response<http::empty_body> head,
                   bool keep_alive, bool head_only, body_pieces pieces,
                   std::chrono::seconds write_timeout,
                   std::function<void(beast::error_code, bool)> done)
        : stream_(stream), head_(std::move(head)), head_only_(head_only),
          pieces_(std::move(pieces)), write_timeout_(write_timeout), done_(std::move(done)) {
        chunked_ = head_.version() >= 11;
        head_.keep_alive(keep_alive && chunked_);
        head_.chunked(chunked_);
        serializer_.emplace(head_);
    }

    void start() {
        stream_.expires_after(write_timeout_);
        http::async_write_header(stream_, *serializer_,
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec || self->head_only_) {
                                         return self->finish(ec);
                                     }
                                     self->write_next();
                                 });
    }

private:
    void write_next() {
        text_.clear();
        while (more_ && text_.size() < chunk_bytes) {
            more_ = pieces_(text_);
        }
        const auto written = [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                return self->finish(ec);
            }
            self->write_next();
        };
        stream_.expires_after(write_timeout_);
        if (!text_.empty() && chunked_) {
            chunk_.emplace(http::make_chunk(asio::const_buffer(text_.data(), text_.size())));
            asio::async_write(stream_, *chunk_, written);
        } else if (!text_.empty()) {
            asio::async_write(stream_, asio::buffer(text_), written);
        } else if (chunked_) {
            ended_ = true;
            asio::async_write(stream_, last_,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                  self->finish(ec);
                              });
        } else {
            finish({});
        }
    }

    void finish(beast::error_code ec) {
        // Its memory goes now, not when the connection does.
        std::string().swap(text_);
        chunk_.reset();
        done_(ec, head_.keep_alive() && (ended_ || head_only_));
    }

    beast::tcp_stream &stream_;
    http::response<http::empty_body> head_;
    const bool head_only_;
    body_pieces pieces_;
    const std::chrono::seconds write_timeout_;
    std::function<void(beast::error_code, bool)> done_;
    std::optional<http::response_serializer<http::empty_body>> serializer_;
    bool chunked_ = true;
    bool more_ = true;
    bool ended_ = false;
    std::string text_;
    std::optional<http::chunk_body<asio::const_buffer>> chunk_;
    http::chunk_last<> last_ = http::make_chunk_last();
};

} // namespace

void send_streamed(beast::tcp_stream &stream, http::response<http::empty_body> head,
                   bool keep_alive, bool head_only, body_pieces pieces,
                   std::chrono::seconds write_timeout,
                   std::function<void(beast::error_code, bool)> done) {
    std::make_shared<streamed_reply>(stream, std::move(head), keep_alive, head_only,
                                     std::move(pieces), write_timeout, std::move(done))
        ->start();
}
