// Which requests tarq-web answers, and how: a pure function of the request
// head, so that tests and a fuzzer can drive it. Read-only: GET and HEAD
// only; the Host header must name this server (no page of another site
// reads the device through a user's browser by DNS rebinding).
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class route {
    page,
    script,
    style,
    chart,
    state,
    device,
    guidance,
    history,
    history_csv,
    events,
    trace,
    metrics
};

struct host_rules {
    std::vector<std::string> allowed_hosts; // beyond loopback names and address literals
    std::string allow_origin;               // empty: no cross-origin reads
};

struct request_head {
    std::string_view method;
    std::string_view target;
    std::string_view host;   // empty when the request has none
    std::string_view origin; // empty when the request has none
    std::size_t hosts = 1;   // how many Host headers it has: one is right
};

struct verdict {
    int status;          // 200 to go on to the route
    std::string message; // the reason, for any other status
    route where = route::page;
    std::string query = {}; // the target's query, without '?'
};

verdict judge_request(const request_head &head, const host_rules &rules);

// Whether a Host header names this server: a loopback name, an address
// literal (a rebinding attack needs a name of its own), or an allowed host;
// any port.
bool host_allowed(std::string_view host, const host_rules &rules);

// Whether text is an IPv6 address as written between a URL's brackets:
// eight groups of up to four hex digits, one "::" for a run of zeros, the
// last two groups as an IPv4 address if wished; no zone.
bool ipv6_literal(std::string_view text);

// The value of a key in a query ("quantity=co2&since=10"), decoded; empty
// when absent.
std::string query_value(std::string_view query, std::string_view key);

// The Access-Control-Allow-Origin value for a request's Origin, or empty.
std::string allowed_origin(std::string_view origin, const host_rules &rules);
