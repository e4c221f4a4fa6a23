// tarq-web's pieces without a network: which requests it answers, its
// settings, what it keeps of the readings and what /metrics says.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "metrics.h"
#include "request_rules.h"
#include "utc_text.h"
#include "web_config.h"
#include "web_state.h"

namespace {

struct request_case {
    const char *method;
    const char *target;
    const char *host;
    int status;
    route where;
};

TEST(WebRequests, OnlyReadsForThisServersOwnHostNames) {
    const host_rules rules{{"airbox.lan"}, ""};
    const request_case cases[] = {
        {"GET", "/", "127.0.0.1:8479", 200, route::page},
        {"HEAD", "/metrics", "localhost", 200, route::metrics},
        {"GET", "/api/guidance", "localhost", 200, route::guidance},
        {"GET", "/chart.js", "localhost", 200, route::chart},
        {"GET", "/api/history?quantity=co2", "LOCALHOST:1", 200, route::history},
        {"GET", "/api/events", "[::1]:8479", 200, route::events},
        {"GET", "/app.js", "192.168.1.20:8479", 200, route::script}, // an address: no rebinding
        {"GET", "/api/state", "AirBox.lan", 200, route::state},
        {"GET", "/api/state", "evil.example", 421, route::page},
        {"GET", "/api/state", "127.0.0.1.evil.example", 421, route::page},
        {"GET", "/api/state", "", 421, route::page},
        {"GET", "/api/state", "[::1", 421, route::page},
        {"GET", "/api/state", "localhost.evil.example", 421, route::page}, // only begins with it
        {"GET", "/api/state", "localhost.evil.example:8479", 421, route::page},
        {"GET", "/api/state", "localhostx", 421, route::page},
        {"GET", "/api/state", "localhost:8479x", 421, route::page},
        {"GET", "/api/state", "localhost:", 200, route::state},
        {"GET", "/api/state", "airbox.lan.evil.example", 421, route::page},
        {"GET", "/api/state", "[::1]", 200, route::state},
        {"GET", "/api/state", "[::ffff:127.0.0.1]:80", 200, route::state},
        {"GET", "/api/state", "[fd00:1:2:3:4:5:6:7]", 200, route::state},
        {"GET", "/api/state", "[evil.example]", 421, route::page}, // brackets, no address
        {"GET", "/api/state", "[::1]evil.example", 421, route::page},
        {"GET", "/api/state", "[]", 421, route::page},
        {"GET", "/api/state", "[fe80::1%25eth0]", 421, route::page},
        {"GET", "/api/state", "[v1.evil]", 421, route::page},
        {"POST", "/api/state", "localhost", 405, route::page},
        {"DELETE", "/", "localhost", 405, route::page},
        {"GET", "/nothing", "localhost", 404, route::page},
        {"GET", "/api/state/", "localhost", 404, route::page},
        {"GET", "http://localhost/", "localhost", 400, route::page},
    };
    for (const request_case &c : cases) {
        const verdict v = judge_request({c.method, c.target, c.host, ""}, rules);
        EXPECT_EQ(v.status, c.status) << c.method << " " << c.target << " for " << c.host;
        if (v.status == 200) {
            EXPECT_EQ(v.where, c.where) << c.target;
        } else {
            EXPECT_FALSE(v.message.empty()) << c.target;
        }
    }
}

TEST(WebRequests, TwoHostHeadersAreABadRequest) {
    const host_rules rules{{}, ""};
    const verdict one = judge_request({"GET", "/api/state", "localhost", "", 1}, rules);
    EXPECT_EQ(one.status, 200);
    for (const char *host : {"localhost", "evil.example"}) {
        const verdict two = judge_request({"GET", "/api/state", host, "", 2}, rules);
        EXPECT_EQ(two.status, 400) << host;
        EXPECT_FALSE(two.message.empty());
    }
}

// What a bracketed Host may hold: an IPv6 address, parsed.
TEST(WebRequests, IPv6LiteralsAreParsed) {
    const std::pair<const char *, bool> cases[] = {
        {"::", true},
        {"::1", true},
        {"1::", true},
        {"1:2:3:4:5:6:7:8", true},
        {"1:2:3:4:5:6::8", true},
        {"1::8", true},
        {"ABCD:ef01::", true},
        {"::ffff:192.0.2.1", true},
        {"1:2:3:4:5:6:192.0.2.1", true},
        {"", false},
        {":", false},
        {":::", false},
        {"1:2:3:4:5:6:7", false},     // seven groups
        {"1:2:3:4:5:6:7:8:9", false}, // nine
        {"1:2:3:4:5:6:7::8", false},  // "::" standing for no group
        {"1::2::3", false},           // "::" twice
        {"12345::", false},           // five digits
        {"::g", false},
        {":1::", false},
        {"1::2:", false},
        {"192.0.2.1", false}, // IPv4 alone
        {"1.2.3.4::", false}, // IPv4 not last
        {"::1.2.3", false},
        {"fe80::1%eth0", false}, // a zone
        {"evil.example", false},
        {"v1.x", false},
    };
    for (const auto &[text, valid] : cases) {
        EXPECT_EQ(ipv6_literal(text), valid) << "'" << text << "'";
    }
}

TEST(WebConfig, MaxConnectionsStaysWithinTheFilesTheProcessMayOpen) {
    struct fit_case {
        int max_connections;
        std::optional<long long> files;
        int fitted;
    };
    const fit_case cases[] = {
        {64, std::nullopt, 64},
        {64, 1024, 64},
        {2000, 1024, 1024 - files_beside_connections},
        {2000, 64, 64 - files_beside_connections},
        {64, 64 + files_beside_connections, 64},
        {64, 10, 1}, // still one
    };
    for (const fit_case &c : cases) {
        EXPECT_EQ(connections_within(c.max_connections, c.files), c.fitted)
            << c.max_connections << " within " << c.files.value_or(-1);
    }
}

TEST(WebRequests, CrossOriginReadsOnlyWhereAllowed) {
    EXPECT_EQ(allowed_origin("http://evil.example", {{}, ""}), "");
    EXPECT_EQ(allowed_origin("http://grafana.lan:3000", {{}, "http://grafana.lan:3000"}),
              "http://grafana.lan:3000");
    EXPECT_EQ(allowed_origin("http://evil.example", {{}, "http://grafana.lan:3000"}), "");
    EXPECT_EQ(allowed_origin("http://any.example", {{}, "*"}), "*");
    EXPECT_EQ(allowed_origin("", {{}, "*"}), "");
}

// An origin is allowed whole or not at all: one that merely begins with the
// allowed one is another site (a longer name, another port, a path).
TEST(WebRequests, AnOriginThatOnlyBeginsWithTheAllowedOneIsRefused) {
    const host_rules rules{{}, "http://a.example"};
    for (const char *origin : {"http://a.example.evil.com", "http://a.example:8080",
                               "http://a.examplex", "http://a.example/"}) {
        EXPECT_EQ(allowed_origin(origin, rules), "") << origin;
    }
    EXPECT_EQ(allowed_origin("http://a.example", rules), "http://a.example");
}

TEST(WebRequests, QueryValuesAreDecoded) {
    EXPECT_EQ(query_value("quantity=co2&since=10", "since"), "10");
    EXPECT_EQ(query_value("quantity=pm2%5F5", "quantity"), "pm2_5");
    EXPECT_EQ(query_value("a=1+2", "a"), "1 2");
    EXPECT_EQ(query_value("quantityx=1&quantity", "quantity"), "");
    EXPECT_EQ(query_value("", "quantity"), "");
    EXPECT_EQ(query_value("q=%4", "q"), "%4"); // a cut escape stays as written
}

// Named after the test: CTest runs each test as a process of its own, side
// by side.
// Named for the test and this run: the temporary folder is shared with
// every other run of these tests on the machine, at the same time too.
std::string settings_file(const std::string &text) {
    static const std::string run = std::to_string(std::random_device{}());
    static struct made_files {
        std::vector<std::string> paths;
        ~made_files() {
            for (const std::string &p : paths) {
                std::remove(p.c_str());
            }
        }
    } made;
    const std::string path = ::testing::TempDir() + "tarq-web-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                             run + ".ini";
    made.paths.push_back(path);
    std::ofstream(path) << text;
    return path;
}

TEST(WebConfig, ReadsEverySettingAndNamesEachProblem) {
    web_config c;
    std::vector<std::string> problems;
    load_web_config(settings_file("[web]\nlisten = 0.0.0.0:9000\nhistory = 90m\n"
                                  "allow_origin = http://grafana.lan:3000\n"
                                  "allowed_hosts = airbox.lan, airbox\nmax_event_clients = 3\n"),
                    true, c, problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(c.address, "0.0.0.0");
    EXPECT_EQ(c.port, 9000);
    EXPECT_EQ(c.history, std::chrono::minutes(90));
    EXPECT_EQ(c.allow_origin, "http://grafana.lan:3000");
    EXPECT_EQ(c.allowed_hosts, (std::vector<std::string>{"airbox.lan", "airbox"}));
    EXPECT_EQ(c.max_event_clients, 3);

    const char *bad[][2] = {
        {"[web]\nlisten = 127.0.0.1:65536\n", ":2: 'listen'"},
        {"[web]\nlisten = nowhere\n", ":2: 'listen'"},
        {"[web]\nhistory = 24\n", ":2: 'history'"},
        {"[web]\nhistory = 30s\n", ":2: 'history'"},
        {"[web]\nmax_connections = 0\n", ":2: 'max_connections'"},
        {"[web]\nport = 80\n", ":2: unknown key 'port'"},
        {"listen = :1\n", ":1: 'listen' outside the [web] section"},
        {"[web]\nhistory = 1h\nhistory = 2h\n", ":3: 'history' given twice"},
    };
    for (const auto &b : bad) {
        web_config unused;
        std::vector<std::string> found;
        load_web_config(settings_file(b[0]), true, unused, found);
        ASSERT_EQ(found.size(), 1u) << b[0];
        EXPECT_NE(found[0].find(b[1]), std::string::npos) << found[0];
    }
}

// history's limits in each unit, and times whose seconds wrap where a long
// has 32 bits (71582790m and 1193047h to 104 s and 1904 s): refused by the
// Windows build as by the Linux one.
TEST(WebConfig, HistoryIsTakenOrRefusedAtItsLimitsAlike) {
    constexpr int64_t refused = -1;
    const struct {
        const char *value;
        int64_t seconds;
    } cases[] = {
        {"59s", refused},
        {"60s", 60},
        {"61s", 61},
        {"0m", refused},
        {"1m", 60},
        {"1h", 3600},
        {"0h", refused},
        {"604799s", 604799},
        {"604800s", 604800},
        {"604801s", refused},
        {"10079m", 604740},
        {"10080m", 604800},
        {"10081m", refused},
        {"167h", 601200},
        {"168h", 604800},
        {"169h", refused},
        {"0024h", 86400},
        {"71582790m", refused},
        {"1193047h", refused},
        {"4294967356s", refused},          // 60 s once wrapped to 32 bits
        {"2147483708s", refused},          // beyond 31 bits
        {"9223372036854775807s", refused}, // the most 64 bits hold
        {"9223372036854775808h", refused},
        {"2562047788015216h", refused}, // its seconds wrap in 64 bits
        {"h", refused},
        {"24", refused},
        {"24d", refused},
        {"-1h", refused},
        {"+1h", refused},
        {"1.5h", refused},
        {"24H", refused},
        {"", refused},
    };
    for (const auto &c : cases) {
        web_config config;
        std::vector<std::string> problems;
        const std::string path = settings_file(std::string("[web]\nhistory = ") + c.value + "\n");
        load_web_config(path, true, config, problems);
        if (c.seconds == refused) {
            EXPECT_EQ(problems, std::vector<std::string>{path +
                                                         ":2: 'history': expected a time from 1m "
                                                         "to 168h, such as 90m or 24h, not '" +
                                                         c.value + "'"});
            EXPECT_EQ(config.history, web_config().history) << c.value;
        } else {
            EXPECT_TRUE(problems.empty()) << c.value << ": " << problems.front();
            EXPECT_EQ(config.history, std::chrono::seconds(c.seconds)) << c.value;
        }
    }
}

// The whole numbers: each at its limits, and one that wraps to a good value
// in 32 bits.
TEST(WebConfig, NumbersAreTakenOrRefusedAtTheirLimitsAlike) {
    const struct {
        const char *line;
        const char *problem; // nullptr: taken
    } cases[] = {
        {"listen = 127.0.0.1:0", nullptr},
        {"listen = 127.0.0.1:65535", nullptr},
        {"listen = 127.0.0.1:65536", "'listen': expected a whole number from 0 to 65535, not "
                                     "'65536'"},
        {"listen = 127.0.0.1:4294975775", "'listen': expected a whole number from 0 to 65535, not "
                                          "'4294975775'"}, // 8479 in 32 bits
        {"max_connections = 1", nullptr},
        {"max_connections = 10000", nullptr},
        {"max_connections = 0", "'max_connections': expected a whole number from 1 to 10000, not "
                                "'0'"},
        {"max_connections = 10001", "'max_connections': expected a whole number from 1 to 10000, "
                                    "not '10001'"},
        {"max_event_clients = 4294967300", "'max_event_clients': expected a whole number from 1 "
                                           "to 10000, not '4294967300'"}, // 4 in 32 bits
        {"request_timeout = 3600", nullptr},
        {"request_timeout = 3601", "'request_timeout': at most 3600 seconds, not '3601'"},
        {"request_timeout = 4294967306", "'request_timeout': expected a whole number from 1 to "
                                         "10000, not '4294967306'"}, // 10 in 32 bits
    };
    for (const auto &c : cases) {
        web_config config;
        std::vector<std::string> problems;
        const std::string path = settings_file(std::string("[web]\n") + c.line + "\n");
        load_web_config(path, true, config, problems);
        if (c.problem == nullptr) {
            EXPECT_TRUE(problems.empty()) << c.line << ": " << problems.front();
        } else {
            EXPECT_EQ(problems, std::vector<std::string>{path + ":2: " + c.problem}) << c.line;
        }
    }
}

TEST(WebConfig, AMissingFileIsAProblemOnlyWhenNamed) {
    web_config c;
    std::vector<std::string> problems;
    load_web_config("/nonexistent/tarq-web.ini", false, c, problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(c.address, "127.0.0.1");
    EXPECT_EQ(c.port, default_web_port);
    load_web_config("/nonexistent/tarq-web.ini", true, c, problems);
    EXPECT_EQ(problems.size(), 1u);
}

device_facts two_sensors() {
    device_facts facts;
    facts.version = "SIM \"1\"";
    facts.mask = SENSOR_CO2 | SENSOR_TH;
    SensorDesc co2{};
    co2.kind = SENSOR_CO2;
    std::snprintf(co2.pid, sizeof co2.pid, "CD-N40");
    std::snprintf(co2.sn, sizeof co2.sn, "CD22");
    facts.identities.push_back({*find_kind(SENSOR_CO2), 0, co2});
    return facts;
}

struct raw_reading {
    uint8_t first[4];
    uint8_t status;
    SensorReading reading() {
        SensorReading r{};
        r.first_data = first;
        r.first_len = 4;
        r.status = status;
        return r;
    }
};

// A clock the test sets, for the documents to judge freshness by.
struct test_clock {
    wall_time now{std::chrono::seconds(1800000000)};
    wall_clock reader() {
        return [this] { return now; };
    }
};

template <typename Reader> std::pair<std::string, int> read_all(Reader reader) {
    std::string text;
    int pieces = 0;
    while (reader.next(text)) {
        ++pieces;
    }
    return {text, pieces};
}

// The history documents whole, as the server writes them piece by piece.
std::string history_json(const web_state &state, quantity q, int64_t since) {
    return read_all(state.read_history_document(q, since)).first;
}
std::string history_csv_text(const web_state &state, int64_t since) {
    return read_all(state.read_history_csv(since)).first;
}

// The first field of each row of a CSV, its header left out: the rows'
// times.
std::vector<std::string> row_times(const std::string &csv) {
    std::vector<std::string> times;
    std::size_t line = csv.find('\n');
    while (line != std::string::npos && line + 1 < csv.size()) {
        const std::size_t end = csv.find('\n', line + 1);
        const std::string row = csv.substr(line + 1, end - line - 1);
        times.push_back(row.substr(0, row.find(',')));
        line = end;
    }
    return times;
}

TEST(WebState, RoundsBecomeNumberedEventsHistoryAndMetrics) {
    test_clock clock;
    const wall_time t0 = clock.now;
    clock.now += std::chrono::seconds(2); // looked at when the last report came
    web_state state(two_sensors(), true, std::chrono::hours(1), 3, std::chrono::seconds(1),
                    clock.reader());
    raw_reading co2{{0x02, 0xFF, 0, 0}, 5}; // 767 ppm
    raw_reading th{{0x66, 0x66, 0x80, 0x00}, 0};
    for (int i = 0; i < 3; ++i) {
        SensorReading a = co2.reading();
        SensorReading b = th.reading();
        EXPECT_TRUE(
            state.on_callback(0, SENSOR_CO2, &a, t0 + std::chrono::milliseconds(600 * i)).empty());
        const auto made =
            state.on_callback(0, SENSOR_TH, &b, t0 + std::chrono::milliseconds(600 * i));
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].name, "state");
        EXPECT_EQ(made[0].id, static_cast<uint64_t>(i + 1));
    }
    const auto error = state.on_callback(-4, SENSOR_CO2, nullptr, t0 + std::chrono::seconds(2));
    ASSERT_EQ(error.size(), 1u);
    EXPECT_EQ(error[0].name, "sensor_error");

    event_catch_up up = state.catch_up(2);
    EXPECT_FALSE(up.lost); // 3 and 4 still kept
    ASSERT_EQ(up.missed.size(), 2u);
    EXPECT_EQ(up.missed[0].id, 3u);
    up = state.catch_up(0);
    EXPECT_TRUE(up.lost); // 1 is gone
    EXPECT_EQ(up.missed.size(), 3u);

    EXPECT_EQ(history_json(state, quantity::co2, 0),
              "{\"points\":[[1800000000,767.0],[1800000001,767.0]],\"quantity\":\"co2\","
              "\"unit\":\"ppm\"}");
    EXPECT_EQ(history_json(state, quantity::co2, 1800000001),
              "{\"points\":[[1800000001,767.0]],\"quantity\":\"co2\",\"unit\":\"ppm\"}");

    const std::string text = metrics_text(state);
    for (const char *line :
         {"tarq_co2_ratio 0.000767\n", "tarq_sensor_status{kind=\"CO2\"} 5\n",
          "tarq_sensor_errors_total{kind=\"CO2\"} 1\n",
          "tarq_sensor_last_error_code{kind=\"CO2\"} -4\n",
          "tarq_sensor_readings_total{kind=\"TH\"} 3\n",
          "tarq_library_info{version=\"SIM \\\"1\\\"\"} 1\n",
          "tarq_sensor_info{kind=\"CO2\",pid=\"CD-N40\",fw=\"\",sn=\"CD22\"} 1\n",
          "# UNIT tarq_temperature_celsius celsius\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    }
}

// The table the CSV converter writes, from the kept history: a row a
// second, timed by its first report, the mean of that second rounded to the quantity's decimals
// (not cut), its last status, and an error column for the kind that failed.
TEST(WebState, HistoryTableHasTheConvertersColumnsAndOneMeanASecond) {
    web_state state(two_sensors(), true, std::chrono::hours(1), 8);
    const wall_time t0{std::chrono::seconds(1800000000)};
    const uint8_t co2_second[][2] = {{0x02, 0xBC}, {0x02, 0xBF}, {0x02, 0xFF}}; // 700, 703, 767
    for (int i = 0; i < 3; ++i) {
        raw_reading co2{{co2_second[i][0], co2_second[i][1], 0, 0}, static_cast<uint8_t>(4 + i)};
        raw_reading th{{0x66, 0x66, 0x80, 0x00}, 0}; // 25.00 degC, 56.50 %RH
        SensorReading a = co2.reading();
        SensorReading b = th.reading();
        const wall_time at = t0 + std::chrono::milliseconds(600 * i);
        state.on_callback(0, SENSOR_CO2, &a, at);
        state.on_callback(0, SENSOR_TH, &b, at);
    }
    state.on_callback(-4, SENSOR_CO2, nullptr, t0 + std::chrono::seconds(2));

    EXPECT_EQ(history_csv_text(state, 0),
              "time (UTC),CO2 (ppm),CO2 status,Temperature (\u00b0C),RH (%),CO2 error\n"
              "2027-01-15T08:00:00.000Z,702,5,25.00,56.50,\n"
              "2027-01-15T08:00:01.200Z,767,6,25.00,56.50,\n"
              "2027-01-15T08:00:02.000Z,,,,,-4\n");
    // since= leaves the earlier seconds out, and with them the kind no kept
    // second has; a kind with errors only keeps its columns, as in the
    // converter's table.
    EXPECT_EQ(history_csv_text(state, 1800000002),
              "time (UTC),CO2 (ppm),CO2 status,CO2 error\n2027-01-15T08:00:02.000Z,,,-4\n");
    EXPECT_EQ(history_csv_text(state, 1800000003), "time (UTC)\n");
}

// A module may put any byte in its identity and version: the documents and
// the labels still read as UTF-8, each bad sequence as U+FFFD.
TEST(WebState, IdentityBytesThatAreNotUtf8AreServedReplaced) {
    device_facts facts = two_sensors();
    facts.version = "A\xFF\x42";
    std::snprintf(facts.identities[0].desc.pid, sizeof facts.identities[0].desc.pid, "A\xFF\x42");
    std::snprintf(facts.identities[0].desc.fw_ver, sizeof facts.identities[0].desc.fw_ver, "\xC0");
    std::snprintf(facts.identities[0].desc.sn, sizeof facts.identities[0].desc.sn, "A\xC3(");
    const web_state state(facts, true, std::chrono::hours(1), 3);

    const nlohmann::json device = nlohmann::json::parse(state.device_document());
    EXPECT_EQ(device["library_version"], "A\uFFFDB");
    EXPECT_EQ(device["sensors"][0]["pid"], "A\uFFFDB");
    EXPECT_EQ(device["sensors"][0]["fw"], "\uFFFD");
    EXPECT_EQ(device["sensors"][0]["sn"], "A\uFFFD(");
    const std::string text = metrics_text(state);
    for (const char *line : {"tarq_library_info{version=\"A\uFFFDB\"} 1\n",
                             "tarq_sensor_info{kind=\"CO2\",pid=\"A\uFFFDB\",fw=\"\uFFFD\","
                             "sn=\"A\uFFFD(\"} 1\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    }
}

device_facts every_sensor() {
    device_facts facts;
    facts.version = "SIM 1.0.0";
    for (const sensor_kind &kind : sensor_kinds) {
        facts.mask |= kind.kind;
    }
    return facts;
}

// One reading of each kind, and what it is in its physical unit and in
// Prometheus' base unit, worked out by hand: a metric scaled by the wrong
// power of ten shows against its row.
struct physical_case {
    uint32_t kind;
    std::vector<uint8_t> first, second;
    const char *key;
    double physical; // in /api/state
    const char *metric;
    double base; // in /metrics
};

const std::vector<physical_case> &physical_cases() {
    static const std::vector<physical_case> cases = {
        {SENSOR_HCHO, {0x00, 0x04}, {}, "hcho", 0.04, "tarq_formaldehyde_ratio", 4e-8},
        {SENSOR_PM,
         {0x00, 0x86},
         {0x00, 0xCF},
         "pm2_5",
         13.4,
         "tarq_pm2_5_grams_per_cubic_meter",
         1.34e-5},
        {SENSOR_PM,
         {0x00, 0x86},
         {0x00, 0xCF},
         "pm10",
         20.7,
         "tarq_pm10_grams_per_cubic_meter",
         2.07e-5},
        {SENSOR_CO2, {0x02, 0xFF}, {}, "co2", 767, "tarq_co2_ratio", 7.67e-4},
        {SENSOR_CO, {0x00, 0x07}, {}, "co", 0.7, "tarq_co_ratio", 7e-7},
        {SENSOR_O3, {0x00, 0x03}, {}, "o3", 0.03, "tarq_ozone_ratio", 3e-8},
        {SENSOR_TVOC, {0x00, 0xC7}, {}, "tvoc", 0.199, "tarq_tvoc_ratio", 1.99e-7},
        // 0x6666: 26214 * 17500 / 65535 - 4500 = 2500, 25.00 degC
        {SENSOR_TH,
         {0x66, 0x66, 0x80, 0x00},
         {},
         "temperature",
         25,
         "tarq_temperature_celsius",
         25},
        // 0x8000: 32768 * 12500 / 65535 - 600 = 5650, 56.50 %RH, a ratio of 0.565
        {SENSOR_TH,
         {0x66, 0x66, 0x80, 0x00},
         {},
         "humidity",
         56.5,
         "tarq_relative_humidity_ratio",
         0.565},
    };
    return cases;
}

void deliver(web_state &state, uint32_t kind, wall_time at) {
    for (const physical_case &c : physical_cases()) {
        if (c.kind != kind) {
            continue;
        }
        SensorReading r{};
        r.first_data = c.first.data();
        r.first_len = static_cast<int32_t>(c.first.size());
        r.second_data = c.second.empty() ? nullptr : c.second.data();
        r.second_len = static_cast<int32_t>(c.second.size());
        state.on_callback(0, kind, &r, at);
        return;
    }
}

// Every sample of an unlabelled metric, by name.
std::map<std::string, double> samples(const std::string &text) {
    std::map<std::string, double> found;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        const std::size_t space = line.find(' ');
        if (line.empty() || line[0] == '#' || space == std::string::npos ||
            line.find('{') < space) {
            continue;
        }
        found[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
    }
    return found;
}

TEST(WebMetrics, EachQuantityInItsPhysicalAndItsBaseUnit) {
    test_clock clock;
    const wall_time t0 = clock.now;
    web_state state(every_sensor(), false, std::chrono::hours(1), 8, std::chrono::seconds(1),
                    clock.reader());
    for (const sensor_kind &kind : sensor_kinds) {
        deliver(state, kind.kind, t0);
    }
    const nlohmann::json doc = nlohmann::json::parse(state.state_document());
    const std::map<std::string, double> metrics = samples(metrics_text(state));
    for (const physical_case &c : physical_cases()) {
        ASSERT_TRUE(doc.contains(c.key)) << c.key;
        EXPECT_DOUBLE_EQ(doc[c.key].get<double>(), c.physical) << c.key;
        ASSERT_EQ(metrics.count(c.metric), 1u) << c.metric;
        EXPECT_NEAR(metrics.at(c.metric), c.base, c.base * 1e-9) << c.metric;
    }
}

// The Air Quality Index of each pollutant, worked by hand from the readings
// above (PM2.5 13.4 -> 59, PM10 20 -> 19, O3 0.030 -> 28, CO 0.7 -> 8):
// provisional with the one hour it rests on, final once PM has twelve.
TEST(WebAqi, StateAndMetricsCarryEachPollutantsIndexAndItsStanding) {
    test_clock clock;
    const wall_time t0 = clock.now;
    web_state state(every_sensor(), false, std::chrono::hours(1), 8, std::chrono::seconds(1),
                    clock.reader());
    for (const sensor_kind &kind : sensor_kinds) {
        deliver(state, kind.kind, t0);
    }
    const nlohmann::json aqi = nlohmann::json::parse(state.state_document())["aqi"];
    EXPECT_EQ(aqi["overall"].dump(),
              "{\"category\":\"Moderate\",\"colour\":\"#FFFF00\",\"hours\":1,\"index\":59,"
              "\"pollutant\":\"pm2_5\",\"provisional\":true}");
    EXPECT_EQ(aqi["pm10"]["index"], 19);
    EXPECT_EQ(aqi["o3"]["index"], 28);
    EXPECT_EQ(aqi["co"]["index"], 8);
    EXPECT_EQ(aqi["pm2_5"]["averaging"], "NowCast");
    const std::string first = metrics_text(state);
    for (const char *line :
         {"# TYPE tarq_aqi gauge\n", "tarq_aqi{pollutant=\"pm2_5\"} 59\n",
          "tarq_aqi{pollutant=\"pm10\"} 19\n", "tarq_aqi{pollutant=\"o3\"} 28\n",
          "tarq_aqi{pollutant=\"co\"} 8\n", "tarq_aqi_hourly_means{pollutant=\"pm2_5\"} 1\n",
          "tarq_aqi_provisional{pollutant=\"pm2_5\"} 1\n"}) {
        EXPECT_NE(first.find(line), std::string::npos) << line << "\nin\n" << first;
    }
    for (int hour = 1; hour < 12; ++hour) {
        clock.now = t0 + std::chrono::hours(hour);
        for (const sensor_kind &kind : sensor_kinds) {
            deliver(state, kind.kind, clock.now);
        }
    }
    const std::string later = metrics_text(state);
    for (const char *line :
         {"tarq_aqi{pollutant=\"pm2_5\"} 59\n", "tarq_aqi_hourly_means{pollutant=\"pm2_5\"} 12\n",
          "tarq_aqi_provisional{pollutant=\"pm2_5\"} 0\n",
          "tarq_aqi_hourly_means{pollutant=\"o3\"} 8\n",
          "tarq_aqi_provisional{pollutant=\"o3\"} 0\n"}) {
        EXPECT_NE(later.find(line), std::string::npos) << line << "\nin\n" << later;
    }
    // Silent for longer than any window: no index is served.
    clock.now = t0 + std::chrono::hours(30);
    EXPECT_EQ(metrics_text(state).find("tarq_aqi"), std::string::npos);
    EXPECT_FALSE(nlohmann::json::parse(state.state_document()).contains("aqi"));
}

TEST(WebState, ASilentSensorStaysServedAndMarkedStalePastTheRule) {
    test_clock clock;
    const wall_time t0 = clock.now;
    // 1 s interval: three missed intervals are 3 s, the network floor 5 s.
    web_state state(two_sensors(), true, std::chrono::hours(1), 64, std::chrono::seconds(1),
                    clock.reader());
    deliver(state, SENSOR_CO2, t0);
    deliver(state, SENSOR_TH, t0);
    // CO2 falls silent; TH goes on once a second.
    for (int s = 1; s <= 7; ++s) {
        deliver(state, SENSOR_TH, t0 + std::chrono::seconds(s));
    }
    struct look {
        int ms; // after the last CO2 reading
        bool co2_stale;
    };
    uint64_t version = 0;
    for (const look l :
         {look{3001, false}, look{4999, false}, look{5000, true}, look{10000, true}}) {
        clock.now = t0 + std::chrono::milliseconds(l.ms);
        const nlohmann::json doc = nlohmann::json::parse(state.state_document());
        const std::string at = std::to_string(l.ms) + " ms";
        EXPECT_EQ(doc.value("co2", -1), 767) << at << ": the last value stays";
        EXPECT_EQ(doc.value("co2_status", -1), 0) << at;
        EXPECT_EQ(doc.value("co2_time", ""), "2027-01-15T08:00:00.000Z") << at;
        EXPECT_EQ(doc.value("co2_stale", !l.co2_stale), l.co2_stale) << at;
        EXPECT_FALSE(doc.contains("hcho")) << at << ": never read, never served";
        const std::string text = metrics_text(state);
        EXPECT_EQ(text.find("tarq_co2_ratio ") != std::string::npos, !l.co2_stale) << at;
        EXPECT_EQ(text.find("tarq_sensor_status{kind=\"CO2\"}") != std::string::npos, !l.co2_stale)
            << at;
        EXPECT_NE(text.find("tarq_last_reading_timestamp_seconds{kind=\"CO2\"} 1800000000.000\n"),
                  std::string::npos)
            << at << "\n"
            << text;
        // What /metrics caches by changes as the mark does, with no callback.
        const uint64_t now_version = state.served_version();
        EXPECT_EQ(now_version != version, l.ms == 3001 || l.ms == 5000) << at;
        version = now_version;
    }
    // TH's latest served reading came at 6 s (the 7 s one waits for its round).
    clock.now = t0 + std::chrono::milliseconds(10999);
    nlohmann::json doc = nlohmann::json::parse(state.state_document());
    EXPECT_EQ(doc.value("humidity_time", ""), "2027-01-15T08:00:06.000Z");
    EXPECT_FALSE(doc.value("humidity_stale", true));
    EXPECT_NE(metrics_text(state).find("tarq_relative_humidity_ratio 0.565\n"), std::string::npos);
    EXPECT_NE(metrics_text(state).find(
                  "tarq_last_reading_timestamp_seconds{kind=\"TH\"} 1800000006.000\n"),
              std::string::npos);
    clock.now = t0 + std::chrono::milliseconds(11000);
    doc = nlohmann::json::parse(state.state_document());
    EXPECT_TRUE(doc.value("humidity_stale", false));
    EXPECT_EQ(metrics_text(state).find("tarq_relative_humidity_ratio"), std::string::npos);
}

TEST(WebState, TheKeptErrorReportsAreServedNewestLast) {
    test_clock clock;
    web_state state(two_sensors(), false, std::chrono::hours(1), 64, std::chrono::seconds(1),
                    clock.reader());
    EXPECT_EQ(state.state_document(), "{}");
    const int reports = static_cast<int>(errors_served) + 5;
    for (int i = 0; i < reports; ++i) {
        state.on_callback(-(i + 1), SENSOR_CO2, nullptr, clock.now + std::chrono::seconds(i));
    }
    const nlohmann::json doc = nlohmann::json::parse(state.state_document());
    EXPECT_EQ(doc.value("errors_total", 0), reports);
    const nlohmann::json &kept = doc.at("recent_errors");
    ASSERT_EQ(kept.size(), errors_served);
    EXPECT_EQ(kept.front().value("error_code", 0), -6);
    EXPECT_EQ(kept.back().value("error_code", 0), -reports);
    EXPECT_EQ(kept.back().value("kind", ""), "CO2");
    EXPECT_FALSE(doc.contains("co2")) << "no reading came";
}

// A history of co2 and TH, one round at the start of each of these
// seconds after t0: co2 700 + the second's number mod 50, status 5.
struct second_history {
    static constexpr int64_t t0 = 1800000000;
    std::vector<int64_t> seconds;

    static int co2_of(int64_t second) { return 700 + static_cast<int>(second % 50); }

    void feed(web_state &state, const std::vector<int64_t> &offsets) {
        for (const int64_t offset : offsets) {
            const int co2 = co2_of(offset);
            raw_reading c{{static_cast<uint8_t>(co2 >> 8), static_cast<uint8_t>(co2 & 0xFF), 0, 0},
                          5};
            raw_reading th{{0x66, 0x66, 0x80, 0x00}, 0}; // 25.00 degC, 56.50 %RH
            SensorReading a = c.reading();
            SensorReading b = th.reading();
            const wall_time at{std::chrono::seconds(t0 + offset)};
            state.on_callback(0, SENSOR_CO2, &a, at);
            state.on_callback(0, SENSOR_TH, &b, at);
            seconds.push_back(offset);
        }
    }

    // The documents as a whole, as they were written before they were
    // streamed: the JSON by one dump, the CSV line by line.
    std::string json_since(int64_t since) const {
        nlohmann::json points = nlohmann::json::array();
        for (const int64_t offset : seconds) {
            if (t0 + offset >= since) {
                points.push_back({t0 + offset, static_cast<double>(co2_of(offset))});
            }
        }
        return nlohmann::json{{"quantity", "co2"}, {"unit", "ppm"}, {"points", points}}.dump();
    }
    std::string csv_since(int64_t since) const {
        std::string text = "time (UTC)";
        std::string rows;
        for (const int64_t offset : seconds) {
            if (t0 + offset >= since) {
                rows += tarqtrace::utc_text((t0 + offset) * 1'000'000, 3) + "," +
                        std::to_string(co2_of(offset)) + ",5,25.00,56.50\n";
            }
        }
        return rows.empty() ? text + "\n"
                            : text + ",CO2 (ppm),CO2 status,Temperature (\u00b0C),RH (%)\n" + rows;
    }
};

std::vector<int64_t> offsets(int64_t from, int64_t count) {
    std::vector<int64_t> out;
    for (int64_t i = 0; i < count; ++i) {
        out.push_back(from + i);
    }
    return out;
}

// The documents are read a slice of seconds at a time, with the state's
// lock taken for each slice only: whatever the slices, the same bytes as
// the document written whole, each second once, in order, across gaps.
TEST(WebState, HistoryReadInSlicesIsTheWholeDocument) {
    const int64_t slice = web_state::slice_seconds;
    const std::vector<std::vector<int64_t>> cases = {
        offsets(0, 1),
        offsets(0, slice - 1),
        offsets(0, slice),
        offsets(0, slice + 1),
        offsets(3, 3 * slice + 7),
        [&] { // a gap of many slices: an hour without a reading
            std::vector<int64_t> o = offsets(0, 20);
            const std::vector<int64_t> later = offsets(3600, slice + 2);
            o.insert(o.end(), later.begin(), later.end());
            return o;
        }(),
    };
    for (const auto &c : cases) {
        web_state state(two_sensors(), true, std::chrono::hours(2), 8);
        second_history h;
        h.feed(state, c);
        const std::string what = std::to_string(c.size()) + " seconds from " +
                                 std::to_string(c.front()) + " to " + std::to_string(c.back());
        const auto [json, json_pieces] = read_all(state.read_history_document(quantity::co2, 0));
        EXPECT_EQ(json, h.json_since(0)) << what;
        const auto [csv, csv_pieces] = read_all(state.read_history_csv(0));
        EXPECT_EQ(csv, h.csv_since(0)) << what;
        // More than one slice means more than one piece.
        const int slices_spanned = static_cast<int>((c.back() - c.front()) / slice) + 1;
        EXPECT_GE(json_pieces, 2 + std::min(slices_spanned, 2)) << what;
        EXPECT_GE(csv_pieces, 1 + std::min(slices_spanned, 2)) << what;
    }
}

// since= leaves out every second before it, in the JSON and in the CSV
// alike, wherever it falls among the slices.
TEST(WebState, HistorySinceLeavesOutTheEarlierSeconds) {
    web_state state(two_sensors(), true, std::chrono::hours(2), 8);
    second_history h;
    h.feed(state, offsets(0, 600));
    const int64_t t0 = second_history::t0;
    struct since_case {
        int64_t since;
        std::size_t points; // seconds from then on
    };
    const since_case cases[] = {
        {0, 600},        {t0 - 5, 600},   {t0, 600},       {t0 + 1, 599},
        {t0 + 255, 345}, {t0 + 256, 344}, {t0 + 300, 300}, {t0 + 599, 1},
        {t0 + 600, 0},   {t0 + 86400, 0}, {-t0, 600},
    };
    for (const since_case &c : cases) {
        const std::string json = history_json(state, quantity::co2, c.since);
        EXPECT_EQ(json, h.json_since(c.since)) << "since " << c.since;
        const auto parsed = nlohmann::json::parse(json);
        ASSERT_EQ(parsed["points"].size(), c.points) << "since " << c.since;
        const std::string csv = history_csv_text(state, c.since);
        const std::vector<std::string> times = row_times(csv);
        EXPECT_EQ(times.size(), c.points) << "since " << c.since;
        EXPECT_EQ(csv, h.csv_since(c.since)) << "since " << c.since;
        if (c.points != 0) {
            const int64_t first = std::max(c.since, t0);
            EXPECT_EQ(parsed["points"][0][0].get<int64_t>(), first) << "since " << c.since;
            EXPECT_EQ(times.front(), tarqtrace::utc_text(first * 1'000'000, 3))
                << "since " << c.since;
        }
    }
}

// A download under way ends with the newest second kept when it began, its
// columns those of its start, while the library goes on adding seconds
// (and a kind that appears meanwhile has no column to break a row).
TEST(WebState, AHistoryReadUnderWayEndsWhereItBegan) {
    device_facts facts = two_sensors();
    web_state state(facts, true, std::chrono::hours(2), 8);
    second_history h;
    h.feed(state, offsets(0, 300));
    const std::string expected_csv = h.csv_since(0);
    const std::string expected_json = h.json_since(0);
    history_csv csv = state.read_history_csv(0);
    history_points json = state.read_history_document(quantity::co2, 0);
    std::string csv_text, json_text;
    ASSERT_TRUE(csv.next(csv_text));
    ASSERT_TRUE(json.next(json_text));
    // The lock is free between two pieces: an error in the newest second,
    // of a kind with no error column, then later seconds.
    state.on_callback(-4, SENSOR_CO2, nullptr,
                      wall_time{std::chrono::seconds(second_history::t0 + 299)});
    h.feed(state, offsets(300, 600));
    while (csv.next(csv_text)) {
    }
    while (json.next(json_text)) {
    }
    EXPECT_EQ(csv_text, expected_csv);
    EXPECT_EQ(json_text, expected_json);
}

// A clock set back adds to the newest second: the history stays in order,
// each second once, and a slice finds every one of them.
TEST(WebState, AClockSetBackKeepsTheHistoryInOrder) {
    web_state state(two_sensors(), true, std::chrono::hours(2), 8);
    second_history h;
    h.feed(state, offsets(0, 300));
    second_history back;
    back.feed(state, {100, 101, 299});
    h.feed(state, {300});
    const std::vector<std::string> times = row_times(history_csv_text(state, 0));
    ASSERT_EQ(times.size(), 301u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_LT(times[i - 1], times[i]) << "row " << i;
    }
    const auto points = nlohmann::json::parse(history_json(state, quantity::co2, 0))["points"];
    ASSERT_EQ(points.size(), 301u);
    EXPECT_EQ(points[299][0].get<int64_t>(), second_history::t0 + 299);
    EXPECT_EQ(points[300][0].get<int64_t>(), second_history::t0 + 300);
}

} // namespace
