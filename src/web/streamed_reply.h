// A response whose body is written as it is made: a piece at a time, in
// HTTP/1.1 chunks (to an HTTP/1.0 client as it comes, ending with the
// connection). A long document is never held whole, each write has the
// write timeout of its own, and the server's thread serves the others
// between two writes.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <functional>
#include <string>

// Appends the next piece of the body to text: false once it is all given.
using body_pieces = std::function<bool(std::string &text)>;

// Writes head (its fields as they are; no length) and, unless head_only,
// the body: done gets the outcome on the stream's executor, once all is
// written or a write failed. keep_alive is set on head: for an HTTP/1.0
// client, which cannot take chunks, the connection is closed at the end.
void send_streamed(boost::beast::tcp_stream &stream,
                   boost::beast::http::response<boost::beast::http::empty_body> head,
                   bool keep_alive, bool head_only, body_pieces pieces,
                   std::chrono::seconds write_timeout,
                   std::function<void(boost::beast::error_code, bool keep_alive)> done);
