#include "web_config.h"

#include <algorithm>
#include <cstdint>

#include "settings_file.h"

namespace {

// "address:port", "[v6 address]:port" or ":port" (the address unchanged).
bool set_listen(settings_reader &r, web_config &c, const std::string &value) {
    std::string host = c.address;
    std::string port;
    if (!value.empty() && value[0] == '[') {
        const auto close = value.find(']');
        if (close != std::string::npos && close + 1 < value.size() && value[close + 1] == ':') {
            host = value.substr(1, close - 1);
            port = value.substr(close + 2);
        }
    } else if (const auto colon = value.rfind(':'); colon != std::string::npos) {
        host = colon == 0 ? c.address : value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    int64_t number = 0;
    if (host.empty() || port.empty() || !r.number("listen", port, 0, 65535, number)) {
        if (host.empty() || port.empty()) {
            r.fail("'listen': expected address:port, such as 127.0.0.1:" +
                   std::to_string(default_web_port) + ", not '" + value + "'");
        }
        return true;
    }
    c.address = host;
    c.port = static_cast<int>(number);
    return true;
}

// A time in seconds, minutes or hours: 90s, 30m, 24h. The count is bounded
// before it is scaled, so that no product can wrap.
bool set_history(settings_reader &r, web_config &c, const std::string &value) {
    const char unit = value.empty() ? '\0' : value.back();
    const int64_t scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 0;
    const std::string digits = value.substr(0, value.empty() ? 0 : value.size() - 1);
    constexpr int64_t week = 7 * 24 * 3600;
    int64_t count = 0;
    if (scale == 0 || !whole_number(digits, week, count) || count * scale < 60 ||
        count * scale > week) {
        r.fail("'history': expected a time from 1m to 168h, such as 90m or 24h, not '" + value +
               "'");
        return true;
    }
    c.history = std::chrono::seconds(count * scale);
    return true;
}

bool set_count(settings_reader &r, const std::string &key, const std::string &value, int &field) {
    int64_t number = 0;
    if (r.number(key, value, 1, 10000, number)) {
        field = static_cast<int>(number);
    }
    return true;
}

std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> out;
    std::string word;
    for (const char c : text + " ") {
        if (c == ' ' || c == ',' || c == '\t') {
            if (!word.empty()) {
                out.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

bool set_key(settings_reader &r, web_config &c, const std::string &key, const std::string &value) {
    if (key == "listen") {
        return set_listen(r, c, value);
    }
    if (key == "history") {
        return set_history(r, c, value);
    }
    if (key == "allow_origin") {
        c.allow_origin = value;
        return true;
    }
    if (key == "allowed_hosts") {
        c.allowed_hosts = words(value);
        return true;
    }
    if (key == "max_connections") {
        return set_count(r, key, value, c.max_connections);
    }
    if (key == "max_event_clients") {
        return set_count(r, key, value, c.max_event_clients);
    }
    if (key == "request_timeout") {
        int seconds = 0;
        set_count(r, key, value, seconds);
        if (seconds > 3600) {
            r.fail("'request_timeout': at most 3600 seconds, not '" + value + "'");
        } else if (seconds > 0) {
            c.request_timeout = std::chrono::seconds(seconds);
        }
        return true;
    }
    return false;
}

} // namespace

void load_web_config(const std::string &path, bool required, web_config &config,
                     std::vector<std::string> &problems) {
    settings_reader::read(
        path, required, "web",
        [&config](settings_reader &r, const std::string &key, const std::string &value) {
            return set_key(r, config, key, value);
        },
        problems);
}

bool is_loopback_address(const std::string &address) {
    return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

int connections_within(int max_connections, std::optional<long long> files) {
    if (!files || *files - files_beside_connections >= max_connections) {
        return max_connections;
    }
    return static_cast<int>(std::max<long long>(1, *files - files_beside_connections));
}
