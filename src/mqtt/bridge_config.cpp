/*
 * Turns the text of the [mqtt] section into a bridge_config and later into the bridge_settings in
 * force. load_bridge_config has the settings reader pass one key at a time to set_key, which picks
 * a checking setter; a refused value is reported and the field keeps what it held, so one run can
 * gather several problems. Once the section is read, check_combinations tests the keys that depend
 * on each other and the TLS files on disk. settle_bridge_config needs the derived id and fills in
 * the defaults, and the two timing functions work from its interval.
 */
#include "bridge_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "settings_file.h"

namespace {

// Borrows the reader and the config for the handling of one key; it owns neither.
struct parse_state {
    settings_reader &reader;
    bridge_config *config;

    void fail(const std::string &message) const { reader.fail(message); }
};

// The setters return true for a key they know, even when its value is refused: the result says
// whether the key was recognised, not whether the value was good. A refused number leaves field as
// it was.
bool set_number(parse_state &s, const std::string &key, const std::string &value, int min, int max,
                int &field) {
    int64_t number = 0;
    if (s.reader.number(key, value, min, max, number)) {
        field = static_cast<int>(number);
    }
    return true;
}

bool set_flag(parse_state &s, const std::string &key, const std::string &value, bool &field) {
    if (value != "0" && value != "1") {
        s.fail("'" + key + "': expected 0 or 1, not '" + value + "'");
        return true;
    }
    field = value == "1";
    return true;
}

// A topic we publish under: a level may not hold a wildcard, and the
// prefix neither starts nor ends with '/' (that would make an empty level).
bool valid_topic_prefix(const std::string &text) {
    // "home/tarq" passes; "home//tarq" fails on its empty middle level.
    return !text.empty() && text.find_first_of("+#") == std::string::npos && text.front() != '/' &&
           text.back() != '/' && text.find("//") == std::string::npos;
}

bool set_text(parse_state &s, const std::string &key, const std::string &value,
              std::string &field) {
    if (value.empty()) {
        s.fail("'" + key + "': empty value");
        return true;
    }
    field = value;
    return true;
}

// config->port is an optional, so the number goes through a local first. The range starts at 1,
// which leaves 0 free to mean that nothing was accepted; the port then stays unset and
// settle_bridge_config chooses it.
bool set_port(parse_state &s, const std::string &value) {
    int port = 0;
    set_number(s, "port", value, 1, 65535, port);
    if (port != 0) {
        s.config->port = port;
    }
    return true;
}

bool set_device_id(parse_state &s, const std::string &value) {
    if (!valid_device_id(value)) {
        s.fail("'device_id': only lower-case letters, digits, '_' and '-', not '" + value + "'");
        return true;
    }
    s.config->device_id = value;
    return true;
}

bool set_prefix(parse_state &s, const std::string &key, const std::string &value,
                std::string &field) {
    if (!valid_topic_prefix(value)) {
        s.fail("'" + key +
               "': a topic without '+', '#', empty levels or a leading or "
               "trailing '/', not '" +
               value + "'");
        return true;
    }
    field = value;
    return true;
}

// The keys whose value is any text that is not empty.
bool set_text_key(parse_state &s, const std::string &key, const std::string &value) {
    // Pairs a key with a pointer to the bridge_config member it fills, so a new plain text key
    // needs one more row and no branch.
    struct text_key {
        const char *name;
        std::string bridge_config::*field;
    };
    static const text_key texts[] = {
        {"host", &bridge_config::host},
        {"client_id", &bridge_config::client_id},
        {"username", &bridge_config::username},
        {"password_file", &bridge_config::password_file},
        {"ca_file", &bridge_config::ca_file},
        {"ca_path", &bridge_config::ca_path},
        {"cert_file", &bridge_config::cert_file},
        {"key_file", &bridge_config::key_file},
        {"name", &bridge_config::name},
        {"suggested_area", &bridge_config::suggested_area},
    };
    for (const text_key &t : texts) {
        if (key == t.name) {
            return set_text(s, key, value, s.config->*t.field);
        }
    }
    // The one place where a key is turned down as unknown; set_key passes this false on to the
    // reader.
    return false;
}

// Keys with rules of their own are tested first. What is left falls through to the text table, so
// a key missing from both ends as unknown.
bool set_key(parse_state &s, const std::string &key, const std::string &value) {
    bridge_config &c = *s.config;
    if (key == "port") {
        return set_port(s, value);
    }
    if (key == "device_id") {
        return set_device_id(s, value);
    }
    if (key == "topic_prefix") {
        return set_prefix(s, key, value, c.topic_prefix);
    }
    if (key == "discovery_prefix") {
        return set_prefix(s, key, value, c.discovery_prefix);
    }
    if (key == "qos") {
        return set_number(s, key, value, 0, 1, c.qos);
    }
    if (key == "keepalive") {
        // The client library takes nothing shorter than 5 s.
        return set_number(s, key, value, 5, 65535, c.keepalive);
    }
    if (key == "discovery") {
        return set_flag(s, key, value, c.discovery);
    }
    if (key == "discovery_form") {
        if (value != "device" && value != "entity") {
            s.fail("'discovery_form': expected device or entity, not '" + value + "'");
            return true;
        }
        c.per_entity_discovery = value == "entity";
        return true;
    }
    if (key == "tls") {
        return set_flag(s, key, value, c.tls);
    }
    return set_text_key(s, key, value);
}

// Why a file cannot be read, or nothing.
std::string file_problem(const std::string &path) {
    // The error_code overload does not throw. A failed test counts as "not a directory", and the
    // fopen below then gives the reason.
    std::error_code ignored;
    // Tested before opening, because on Linux fopen with "r" succeeds on a directory.
    if (std::filesystem::is_directory(path, ignored)) {
        return std::strerror(EISDIR);
    }
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return std::strerror(errno);
    }
    std::fclose(file);
    return {};
}

std::string folder_problem(const std::string &path) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) {
        return std::strerror(ENOENT);
    }
    return std::filesystem::is_directory(path, ignored) ? std::string() : std::strerror(ENOTDIR);
}

// Runs after the whole section is read, since the keys may come in any order. Its messages name
// the file without a line, as no single line is to blame.
void check_combinations(const std::string &name, const bridge_config &c,
                        std::vector<std::string> &problems) {
    const auto fail = [&](const std::string &message) {
        problems.push_back(name + ": " + message);
    };
    if (!c.password_file.empty() && c.username.empty()) {
        fail("'password_file' needs 'username'");
    }
    // True when exactly one of the two is set; both set or both empty is accepted.
    if (c.cert_file.empty() != c.key_file.empty()) {
        fail("'cert_file' and 'key_file' go together");
    }
    const std::pair<const char *, const std::string *> tls_keys[] = {
        {"ca_file", &c.ca_file},
        {"ca_path", &c.ca_path},
        {"cert_file", &c.cert_file},
        {"key_file", &c.key_file},
    };
    for (const auto &[key, value] : tls_keys) {
        if (!c.tls && !value->empty()) {
            fail(std::string("'") + key + "' needs 'tls = 1'");
        }
    }
    // Said now rather than as a failed handshake later.
    for (const auto &[key, value] : tls_keys) {
        // Looks at the disk only with TLS on; with TLS off the loop above has already reported the
        // key.
        if (c.tls && !value->empty()) {
            const std::string problem =
                std::string(key) == "ca_path" ? folder_problem(*value) : file_problem(*value);
            if (!problem.empty()) {
                fail(std::string("'") + key + "': " + *value + ": " + problem);
            }
        }
    }
}

} // namespace

// A folder that cannot be opened gives an end iterator at once, so the answer is false.
bool has_hash_links(const std::string &folder) {
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        const std::size_t dot = name.find('.');
        // The first character that is not lower-case hex must be the dot at index 8, so exactly
        // eight hex digits stand before it. In 5ed36f99.0 both searches give 8; at least one
        // digit, and nothing but digits, must follow the dot.
        const bool hash = dot == 8 && name.find_first_not_of("0123456789abcdef") == dot;
        if (hash && dot + 1 < name.size() &&
            name.find_first_not_of("0123456789", dot + 1) == std::string::npos) {
            return true;
        }
    }
    return false;
}

bool valid_device_id(const std::string &text) {
    return !text.empty() &&
           text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") == std::string::npos;
}

void load_bridge_config(const std::string &path, bool required, bridge_config &config,
                        std::vector<std::string> &problems) {
    const bool read = settings_reader::read(
        path, required, "mqtt",
        [&config](settings_reader &r, const std::string &key, const std::string &value) {
            // Made anew for each key; the reader knows the current position, the config gathers
            // the values.
            parse_state s{r, &config};
            return set_key(s, key, value);
        },
        problems);
    if (!read) {
        return;
    }
    check_combinations(path, config, problems);
}

// Five intervals rounded up to whole seconds, with a floor of 30. An interval of 1000 ms gives 5
// and so 30; 7001 ms gives 35005 ms and so 36. The 5LL makes the product long long, so a large
// interval does not overflow int.
int expire_after_seconds(const bridge_settings &settings) {
    const long long intervals = 5LL * settings.interval_ms;
    return static_cast<int>(std::max(30LL, (intervals + 999) / 1000));
}

freshness_rule no_data_rule(const bridge_settings &settings) {
    return {std::chrono::milliseconds(settings.interval_ms), network_floor};
}

bridge_settings settle_bridge_config(const bridge_config &config, const std::string &derived_id) {
    // The values follow the field order of bridge_settings, so a field added there must be added
    // here too. interval_ms and serial_number leave this function as 1000 and empty.
    bridge_settings s{config, 0, {}, {}, {}, 1000, {}};
    s.port = config.port.value_or(config.tls ? 8883 : 1883);
    // Settled before the next two, which are built from s.device_id: an id of ab12 gives the
    // client id tarq-ab12 and the prefix tarq/ab12.
    s.device_id = config.device_id.empty() ? derived_id : config.device_id;
    s.client_id = config.client_id.empty() ? "tarq-" + s.device_id : config.client_id;
    s.topic_prefix = config.topic_prefix.empty() ? "tarq/" + s.device_id : config.topic_prefix;
    return s;
}
