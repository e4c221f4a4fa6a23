// What the simulated device looks like: which sensors it has, who they say
// they are, which values they report and which operations it refuses. Built
// from the defaults, or from a description text; the parser is a pure
// function of that text so that a fuzzer can drive it.
#ifndef TARQSIM_DEVICE_DESCRIPTION_H
#define TARQSIM_DEVICE_DESCRIPTION_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarqsim {

constexpr std::size_t max_pid_length = 8;
constexpr std::size_t max_fw_length = 8;
constexpr std::size_t max_sn_length = 16;
constexpr std::size_t max_version_length = 15;
constexpr std::size_t max_data_length = 64;

struct sensor_description {
    uint32_t kind = 0; // exactly one bit
    std::string pid;
    std::string fw;
    std::string sn;                 // all kinds but TH
    std::array<uint8_t, 4> th_sn{}; // TH only
    uint8_t status = 0;
    int32_t info_status = 0;
    std::optional<uint16_t> raw;  // fixed first value
    std::optional<uint16_t> raw2; // fixed second value (PM10, humidity)
    std::vector<uint8_t> data;    // first area of a kind we do not model
    std::vector<uint8_t> data2;   // second area of a kind we do not model
    uint32_t error_every = 0;     // 0: never
    int32_t error_code = 0;
};

// Where a remote device's server listens: http://HOST:PORT, the text as
// given (without a trailing slash) and its parts.
struct remote_address {
    std::string text;
    std::string host; // a name or an address, an IPv6 one without its brackets
    std::string port;
};

// http://HOST:PORT, with an optional trailing slash; false for anything else.
bool parse_remote_address(std::string_view text, remote_address &out);

struct device_description {
    std::string version;
    uint64_t seed = 0;
    bool present = true;
    int32_t debug_level_status = 0;
    int32_t open_status = 0;
    int32_t version_status = 0;
    int32_t query_status = 0;
    int32_t init_status = 0;
    std::vector<sensor_description> sensors; // attached only, in kind-bit order
    // A recorded run to play instead: the file as written in the description
    // (relative to its folder), and how to play it.
    std::string trace;
    bool trace_loop = false;
    double trace_speed = 1.0;
    int64_t trace_start_ms = 0;
    // A remote device instead: the tarq-web whose trace it plays (text empty
    // when none).
    remote_address remote;
};

// The device with nothing configured: all seven sensors attached.
device_description default_device();

// Identity a sensor of this kind has unless the description says otherwise.
sensor_description default_sensor(uint32_t kind);

// Parses a description. On failure returns false and sets error to one line
// per problem, "<file_name>:<line>: <message>", each ending in a line feed.
bool parse_device_description(const char *text, const char *file_name, device_description &out,
                              std::string &error);

const sensor_description *find_sensor(const device_description &device, uint32_t kind);
uint32_t attached_mask(const device_description &device);

} // namespace tarqsim

#endif
