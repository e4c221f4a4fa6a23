#include "request_rules.h"

#include <algorithm>
#include <cctype>

namespace {

struct path_route {
    std::string_view path;
    route where;
};

constexpr path_route routes[] = {
    {"/", route::page},
    {"/index.html", route::page},
    {"/app.js", route::script},
    {"/style.css", route::style},
    {"/chart.js", route::chart},
    {"/api/state", route::state},
    {"/api/device", route::device},
    {"/api/guidance", route::guidance},
    {"/api/history", route::history},
    {"/api/history.csv", route::history_csv},
    {"/api/events", route::events},
    {"/api/trace", route::trace},
    {"/metrics", route::metrics},
};

bool ipv4_literal(std::string_view name) {
    int dots = 0;
    int digits = 0;
    for (const char c : name) {
        if (c == '.') {
            if (digits == 0) {
                return false;
            }
            ++dots;
            digits = 0;
        } else if (std::isdigit(static_cast<unsigned char>(c)) != 0 && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    return dots == 3 && digits > 0;
}

bool all_digits(std::string_view text) {
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

// The host name without its port (digits after a colon, possibly none); a
// bracketed IPv6 literal keeps its brackets. Empty when it is neither.
std::string_view host_name(std::string_view host) {
    std::size_t end = 0;
    if (!host.empty() && host.front() == '[') {
        end = host.find(']');
        end = end == std::string_view::npos ? 0 : end + 1;
    } else {
        end = std::min(host.find(':'), host.size());
    }
    const std::string_view rest = host.substr(end);
    if (end == 0 || (!rest.empty() && (rest.front() != ':' || !all_digits(rest.substr(1))))) {
        return {};
    }
    return host.substr(0, end);
}

// A group of one to four hex digits.
bool hex_group(std::string_view group) {
    if (group.empty() || group.size() > 4) {
        return false;
    }
    for (const char c : group) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

// The groups of one side of "::" (or of the whole address), counted: an
// IPv4 address last counts as two. False when one is not a group.
bool ipv6_groups(std::string_view text, bool ipv4_may_end, int &groups) {
    groups = 0;
    if (text.empty()) {
        return true;
    }
    while (true) {
        const auto colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && ipv4_may_end && ipv4_literal(group)) {
            groups += 2;
            return true;
        }
        if (!hex_group(group)) {
            return false;
        }
        ++groups;
        if (colon == std::string_view::npos) {
            return true;
        }
        text = text.substr(colon + 1);
    }
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

bool ipv6_literal(std::string_view text) {
    const auto gap = text.find("::");
    int before = 0;
    int after = 0;
    if (gap == std::string_view::npos) {
        return ipv6_groups(text, true, before) && before == 8;
    }
    const std::string_view tail = text.substr(gap + 2);
    return tail.find("::") == std::string_view::npos &&
           ipv6_groups(text.substr(0, gap), false, before) && ipv6_groups(tail, true, after) &&
           before + after <= 7;
}

bool host_allowed(std::string_view host, const host_rules &rules) {
    const std::string_view name = host_name(host);
    if (name.empty()) {
        return false;
    }
    const bool bracketed = name.front() == '[';
    if (same_text_ignoring_case(name, "localhost") || ipv4_literal(name) ||
        (bracketed && ipv6_literal(name.substr(1, name.size() - 2)))) {
        return true;
    }
    for (const std::string &allowed : rules.allowed_hosts) {
        if (same_text_ignoring_case(name, allowed)) {
            return true;
        }
    }
    return false;
}

std::string allowed_origin(std::string_view origin, const host_rules &rules) {
    if (origin.empty() || rules.allow_origin.empty()) {
        return {};
    }
    if (rules.allow_origin == "*" || origin == rules.allow_origin) {
        return rules.allow_origin == "*" ? "*" : std::string(origin);
    }
    return {};
}

std::string query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == key) {
            return eq == std::string_view::npos ? std::string{} : decoded(pair.substr(eq + 1));
        }
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    }
    return {};
}

verdict refused(int status, const char *message) {
    return {status, message, route::page, {}};
}

verdict judge_request(const request_head &head, const host_rules &rules) {
    if (head.method != "GET" && head.method != "HEAD") {
        return refused(405, "only GET and HEAD: nothing here changes the device");
    }
    if (head.hosts > 1) {
        return refused(400, "one Host header is needed, not several");
    }
    if (head.host.empty() || !host_allowed(head.host, rules)) {
        return refused(421, "this server does not answer for that host name (see allowed_hosts)");
    }
    if (head.target.empty() || head.target.front() != '/') {
        return refused(400, "a path starting with '/' is needed");
    }
    const auto mark = head.target.find('?');
    const std::string_view path = head.target.substr(0, mark);
    const std::string query(mark == std::string_view::npos ? std::string_view{}
                                                           : head.target.substr(mark + 1));
    for (const path_route &r : routes) {
        if (path == r.path) {
            return {200, {}, r.where, query};
        }
    }
    return refused(404, "no such page");
}
