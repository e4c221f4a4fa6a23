#include "device_description.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include <sensorlib/tarq.h>

#include "status_codes.h"

namespace tarqsim {

namespace {

struct known_kind {
    const char *section;
    uint32_t bit;
    const char *pid;
    const char *fw;
    const char *sn;
};

constexpr known_kind known_kinds[] = {
    {"HCHO", SENSOR_HCHO, "HC-S10", "1.4.2", "HC2301A0001"},
    {"PM", SENSOR_PM, "PM-S25", "2.1.0", "PM2302B0417"},
    {"CO2", SENSOR_CO2, "CD-N40", "3.0.5", "CD2211C0093"},
    {"CO", SENSOR_CO, "CO-E12", "1.2.7", "CO2304D0250"},
    {"O3", SENSOR_O3, "OZ-E07", "1.1.3", "OZ2305E0031"},
    {"TVOC", SENSOR_TVOC, "VC-M30", "2.0.1", "VC2209F0188"},
    {"TH", SENSOR_TH, "TH-D21", "1.0.9", ""},
};

constexpr std::array<uint8_t, 4> default_th_sn = {0x5A, 0x31, 0x0C, 0x7E};

// A week: far beyond any trace worth replaying, and no overflow in microseconds.
constexpr int64_t max_trace_start_ms = 7 * 24 * 3600 * 1000LL;

bool is_single_bit(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

const known_kind *known_by_section(const std::string &name) {
    for (const auto &k : known_kinds) {
        if (name == k.section) {
            return &k;
        }
    }
    return nullptr;
}

const known_kind *known_by_bit(uint32_t bit) {
    for (const auto &k : known_kinds) {
        if (bit == k.bit) {
            return &k;
        }
    }
    return nullptr;
}

// Decimal, or hexadecimal with 0x; a leading minus for signed targets.
template <typename T> bool parse_integer(const std::string &text, T &out) {
    const char *first = text.data();
    const char *last = text.data() + text.size();
    bool negative = false;
    if (first != last && *first == '-') {
        negative = true;
        ++first;
    }
    int base = 10;
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        base = 16;
        first += 2;
    }
    if (first == last) {
        return false;
    }
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(first, last, magnitude, base);
    if (ec != std::errc() || end != last) {
        return false;
    }
    if (negative) {
        if constexpr (std::is_signed_v<T>) {
            auto limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1;
            if (magnitude > limit) {
                return false;
            }
            out = static_cast<T>(-static_cast<int64_t>(magnitude));
            return true;
        } else {
            return false;
        }
    }
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return false;
    }
    out = static_cast<T>(magnitude);
    return true;
}

// A plain decimal factor such as 2 or 0.5, within (0, 1000].
bool parse_speed(const std::string &text, double &out) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
        return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out > 0 && out <= 1000;
}

bool parse_bytes(const std::string &text, std::vector<uint8_t> &out) {
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t') {
            ++j;
        }
        if (j - i > 2) {
            return false;
        }
        uint8_t byte = 0;
        auto [end, ec] = std::from_chars(text.data() + i, text.data() + j, byte, 16);
        if (ec != std::errc() || end != text.data() + j || out.size() == max_data_length) {
            return false;
        }
        out.push_back(byte);
        i = j;
    }
    return true;
}

bool parse_th_sn(const std::string &text, std::array<uint8_t, 4> &out) {
    if (text.size() != 8) {
        return false;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, out[i], 16);
        if (ec != std::errc() || end != text.data() + 2 * i + 2) {
            return false;
        }
    }
    return true;
}

struct kind_section {
    sensor_description sensor;
    bool attached = true;
};

// Shared by the line reader and the key handler: the reader counts lines
// and sees section headers, which the handler alone would not (inih calls
// it for keys only), so an empty [CO2] still attaches CO2.
struct parse_state {
    const char *pos = nullptr;
    const char *file_name = nullptr;
    int line = 0;
    device_description device;
    std::map<uint32_t, kind_section> kinds;
    std::map<std::string, uint32_t> section_kind; // section name -> kind bit, 0 for [device]
    std::set<std::string> seen_keys;              // "section\nkey"
    std::map<std::string, int> device_key_lines;  // key -> line, in [device]
    int first_kind_line = 0;                      // line of the first sensor section
    std::vector<std::pair<int, std::string>> errors;

    void fail(const std::string &message) { errors.emplace_back(line, message); }
};

uint32_t parse_kind_section_name(parse_state &s, const std::string &name) {
    std::string hex = name.substr(5);
    uint32_t bit = 0;
    if (hex.size() < 3 || hex[0] != '0' || (hex[1] != 'x' && hex[1] != 'X') ||
        !parse_integer(hex, bit) || !is_single_bit(bit)) {
        s.fail("bad kind in section [" + name + "]: expected one bit in hexadecimal, e.g. 0x80");
        return 0;
    }
    if (const known_kind *k = known_by_bit(bit)) {
        s.fail("section [" + name + "] names a known kind: use [" + k->section + "]");
        return 0;
    }
    return bit;
}

void begin_section(parse_state &s, const std::string &name) {
    if (s.section_kind.count(name) != 0) {
        return; // repeated keys are caught one by one
    }
    uint32_t bit = 0;
    if (name == "device") {
        s.section_kind[name] = 0;
        return;
    }
    if (const known_kind *k = known_by_section(name)) {
        bit = k->bit;
    } else if (name.rfind("kind ", 0) == 0) {
        bit = parse_kind_section_name(s, name);
        if (bit == 0) {
            return;
        }
    } else {
        s.fail("unknown section [" + name + "]");
        return;
    }
    s.section_kind[name] = bit;
    s.kinds[bit].sensor = default_sensor(bit);
    if (s.first_kind_line == 0) {
        s.first_kind_line = s.line;
    }
}

// Section headers as inih reads them: "[" name "]" after leading blanks.
void note_section_header(parse_state &s, const char *line, std::size_t len) {
    std::size_t i = 0;
    while (i < len && (line[i] == ' ' || line[i] == '\t')) {
        ++i;
    }
    if (i == len || line[i] != '[') {
        return;
    }
    const char *close = static_cast<const char *>(std::memchr(line + i, ']', len - i));
    if (close == nullptr) {
        return; // inih reports it
    }
    begin_section(s, std::string(line + i + 1, close));
}

char *read_line(char *str, int num, void *stream) {
    auto &s = *static_cast<parse_state *>(stream);
    if (*s.pos == '\0') {
        return nullptr;
    }
    const char *end = std::strchr(s.pos, '\n');
    std::size_t len = end != nullptr ? static_cast<std::size_t>(end - s.pos) : std::strlen(s.pos);
    ++s.line;
    // inih would split a long line and read its tail as a line of its own.
    std::size_t room = num > 3 ? static_cast<std::size_t>(num) - 3 : 0;
    if (len > room) {
        s.fail("line longer than " + std::to_string(room) + " characters");
        std::strcpy(str, "\n");
    } else {
        std::memcpy(str, s.pos, len);
        str[len] = '\n';
        str[len + 1] = '\0';
        note_section_header(s, s.pos, len);
    }
    s.pos += end != nullptr ? len + 1 : len;
    return str;
}

void device_key(parse_state &s, const std::string &key, const std::string &value) {
    device_description &d = s.device;
    bool ok = true;
    if (key == "version") {
        ok = value.size() <= max_version_length;
        if (ok) {
            d.version = value;
        } else {
            s.fail("version longer than 15 characters");
            return;
        }
    } else if (key == "seed") {
        ok = parse_integer(value, d.seed);
    } else if (key == "present") {
        uint8_t v = 0;
        ok = parse_integer(value, v) && v <= 1;
        d.present = v == 1;
    } else if (key == "debug_level_status") {
        ok = parse_integer(value, d.debug_level_status);
    } else if (key == "open_status") {
        ok = parse_integer(value, d.open_status);
    } else if (key == "version_status") {
        ok = parse_integer(value, d.version_status);
    } else if (key == "query_status") {
        ok = parse_integer(value, d.query_status);
    } else if (key == "init_status") {
        ok = parse_integer(value, d.init_status);
    } else if (key == "trace") {
        ok = !value.empty();
        d.trace = value;
    } else if (key == "remote") {
        if (!parse_remote_address(value, d.remote)) {
            s.fail("bad value '" + value + "' for 'remote' (expected http://HOST:PORT)");
        }
        return;
    } else if (key == "trace_loop") {
        uint8_t v = 0;
        ok = parse_integer(value, v) && v <= 1;
        d.trace_loop = v == 1;
    } else if (key == "trace_speed") {
        ok = parse_speed(value, d.trace_speed);
    } else if (key == "trace_start") {
        ok = parse_integer(value, d.trace_start_ms) && d.trace_start_ms >= 0 &&
             d.trace_start_ms <= max_trace_start_ms;
    } else {
        s.fail("unknown key '" + key + "' in [device]");
        return;
    }
    if (!ok) {
        s.fail("bad value '" + value + "' for '" + key + "'");
    }
}

void text_key(parse_state &s, const std::string &key, const std::string &value, std::size_t max,
              std::string &out) {
    if (value.size() > max) {
        s.fail("'" + key + "' longer than " + std::to_string(max) + " characters");
        return;
    }
    out = value;
}

// Returns false when the key does not belong in a kind section.
bool sensor_key(parse_state &s, kind_section &k, const std::string &key, const std::string &value) {
    sensor_description &sensor = k.sensor;
    bool known = known_by_bit(sensor.kind) != nullptr;
    bool has_second = sensor.kind == SENSOR_PM || sensor.kind == SENSOR_TH;
    bool ok = true;
    if (key == "attached") {
        uint8_t v = 0;
        ok = parse_integer(value, v) && v <= 1;
        k.attached = v == 1;
    } else if (key == "pid") {
        text_key(s, key, value, max_pid_length, sensor.pid);
        return true;
    } else if (key == "fw") {
        text_key(s, key, value, max_fw_length, sensor.fw);
        return true;
    } else if (key == "sn" && sensor.kind == SENSOR_TH) {
        ok = parse_th_sn(value, sensor.th_sn);
        if (!ok) {
            s.fail("TH 'sn' must be 8 hexadecimal digits");
            return true;
        }
    } else if (key == "sn") {
        text_key(s, key, value, max_sn_length, sensor.sn);
        return true;
    } else if (key == "status") {
        ok = parse_integer(value, sensor.status);
    } else if (key == "info_status") {
        ok = parse_integer(value, sensor.info_status);
    } else if (key == "raw" && known) {
        uint16_t v = 0;
        ok = parse_integer(value, v);
        sensor.raw = v;
    } else if (key == "raw2" && has_second) {
        uint16_t v = 0;
        ok = parse_integer(value, v);
        sensor.raw2 = v;
    } else if (key == "data" && !known) {
        ok = parse_bytes(value, sensor.data);
    } else if (key == "data2" && !known) {
        ok = parse_bytes(value, sensor.data2);
    } else if (key == "error_every") {
        ok = parse_integer(value, sensor.error_every);
    } else if (key == "error_code") {
        ok = parse_integer(value, sensor.error_code) && sensor.error_code != 0;
    } else {
        return false;
    }
    if (!ok) {
        s.fail("bad value '" + value + "' for '" + key + "'");
    }
    return true;
}

int handle_key(void *user, const char *section, const char *name, const char *value) {
    auto &s = *static_cast<parse_state *>(user);
    std::string sec = section;
    std::string key = name;
    if (sec.empty()) {
        s.fail("key '" + key + "' outside a section");
        return 1;
    }
    auto found = s.section_kind.find(sec);
    if (found == s.section_kind.end()) {
        return 1; // the section header was reported already
    }
    if (!s.seen_keys.insert(sec + "\n" + key).second) {
        s.fail("'" + key + "' given twice in [" + sec + "]");
        return 1;
    }
    if (found->second == 0) {
        s.device_key_lines[key] = s.line;
        device_key(s, key, value);
    } else if (!sensor_key(s, s.kinds[found->second], key, value)) {
        s.fail("unknown key '" + key + "' in [" + sec + "]");
    }
    return 1;
}

// A replayed device answers from its trace alone: nothing else may be
// described beside it, and the trace options need a trace. A remote device
// answers from the trace its server streams: nothing goes beside it either.
void check_trace_keys(parse_state &s) {
    bool remote = s.device_key_lines.count("remote") != 0;
    bool replayed = s.device_key_lines.count("trace") != 0;
    for (const auto &[key, line] : s.device_key_lines) {
        bool option = key.rfind("trace_", 0) == 0;
        if (remote && key != "remote") {
            s.errors.emplace_back(line, "'" + key +
                                            "' does not go with 'remote': a remote device "
                                            "answers from the trace its server streams");
        } else if (replayed && key != "trace" && !option) {
            s.errors.emplace_back(line, "'" + key +
                                            "' does not go with 'trace': a replayed device "
                                            "answers from its trace");
        } else if (!replayed && !remote && option) {
            s.errors.emplace_back(line, "'" + key + "' needs 'trace'");
        }
    }
    if (remote && s.first_kind_line != 0) {
        s.errors.emplace_back(s.first_kind_line,
                              "sensor sections do not go with 'remote': a remote device "
                              "answers from the trace its server streams");
    } else if (replayed && s.first_kind_line != 0) {
        s.errors.emplace_back(s.first_kind_line, "sensor sections do not go with 'trace': a "
                                                 "replayed device answers from its trace");
    }
}

void finish(parse_state &s) {
    if (s.kinds.empty()) {
        return; // no kind sections: the default sensors stay
    }
    s.device.sensors.clear();
    for (auto &[bit, k] : s.kinds) {
        if (k.attached) {
            if (k.sensor.error_every != 0 && k.sensor.error_code == 0) {
                k.sensor.error_code = report_injected_default;
            }
            s.device.sensors.push_back(k.sensor);
        }
    }
}

} // namespace

bool parse_remote_address(std::string_view text, remote_address &out) {
    constexpr std::string_view scheme = "http://";
    if (text.substr(0, scheme.size()) != scheme) {
        return false;
    }
    std::string_view rest = text.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    std::string_view host = rest.substr(0, colon);
    std::string_view port = rest.substr(colon + 1);
    if (host.front() == '[' && host.back() == ']' && host.size() > 2) {
        host = host.substr(1, host.size() - 2); // an IPv6 address
    }
    for (char c : host) {
        bool name = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' ||
                    (c == ':' && rest.front() == '[');
        if (!name) {
            return false;
        }
    }
    uint32_t number = 0;
    if (port.empty() || port.size() > 5 || port.front() == '0') {
        return false;
    }
    for (char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number == 0 || number > 65535) {
        return false;
    }
    out.text = std::string(scheme) + std::string(rest);
    out.host = std::string(host);
    out.port = std::string(port);
    return true;
}

sensor_description default_sensor(uint32_t kind) {
    sensor_description sensor;
    sensor.kind = kind;
    if (const known_kind *k = known_by_bit(kind)) {
        sensor.pid = k->pid;
        sensor.fw = k->fw;
        sensor.sn = k->sn;
        if (kind == SENSOR_TH) {
            sensor.th_sn = default_th_sn;
        }
        return sensor;
    }
    char text[max_sn_length + 1];
    std::snprintf(text, sizeof text, "EXT%X", kind);
    sensor.pid = std::string(text).substr(0, max_pid_length);
    sensor.fw = "0.1.0";
    std::snprintf(text, sizeof text, "EX%08X", kind);
    sensor.sn = text;
    return sensor;
}

device_description default_device() {
    device_description device;
    device.version = std::string(version_prefix) + "1.0.0";
    device.seed = 20240611;
    for (const auto &k : known_kinds) {
        device.sensors.push_back(default_sensor(k.bit));
    }
    return device;
}

bool parse_device_description(const char *text, const char *file_name, device_description &out,
                              std::string &error) {
    parse_state s;
    s.pos = text;
    s.file_name = file_name;
    s.device = default_device();
    int result = ini_parse_stream(read_line, &s, handle_key, &s);
    check_trace_keys(s);
    // inih reports only the first line it could not read (a missing "=" or
    // "]"); ours are listed already if that line was one of them.
    if (result > 0 && std::none_of(s.errors.begin(), s.errors.end(),
                                   [&](const auto &e) { return e.first == result; })) {
        s.errors.emplace_back(result, "malformed line");
    } else if (result < 0) {
        s.errors.emplace_back(0, "cannot be parsed");
    }
    if (!s.errors.empty()) {
        std::stable_sort(s.errors.begin(), s.errors.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        error.clear();
        for (const auto &[line, message] : s.errors) {
            error += std::string(file_name) + ":" + std::to_string(line) + ": " + message + "\n";
        }
        return false;
    }
    finish(s);
    out = s.device;
    return true;
}

const sensor_description *find_sensor(const device_description &device, uint32_t kind) {
    for (const auto &sensor : device.sensors) {
        if (sensor.kind == kind) {
            return &sensor;
        }
    }
    return nullptr;
}

uint32_t attached_mask(const device_description &device) {
    uint32_t mask = 0;
    for (const auto &sensor : device.sensors) {
        mask |= sensor.kind;
    }
    return mask;
}

} // namespace tarqsim
