// tarq-web's request handling from raw bytes: the HTTP parser with the
// server's limits, then the rules that judge what it parsed. Neither may
// crash, hang or read out of bounds, whatever a client sends.
#include <utility> // before Asio: its awaitable header needs std::exchange

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "request_rules.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(8192);
    parser.body_limit(0);
    parser.eager(true);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (ec || !parser.is_header_done()) {
        return 0;
    }
    const auto &req = parser.get();
    const std::string method(req.method_string());
    const std::string target(req.target());
    const std::string host(req[http::field::host]);
    const std::string origin(req[http::field::origin]);
    const host_rules rules{{"airbox.lan"}, "http://grafana.lan:3000"};
    const auto hosts = req.equal_range(http::field::host);
    const verdict v =
        judge_request({method, target, host, origin,
                       static_cast<std::size_t>(std::distance(hosts.first, hosts.second))},
                      rules);
    if (host.size() > 2) {
        (void)ipv6_literal(std::string_view(host).substr(1, host.size() - 2));
    }
    if (v.status == 200) {
        (void)query_value(v.query, "quantity");
        (void)query_value(v.query, "since");
    }
    (void)allowed_origin(origin, rules);
    return 0;
}
