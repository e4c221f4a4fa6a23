// tarq-mqtt as its users run it, against a real mosquitto broker of each
// test's own: what it publishes for a replayed trace beside what tarq-demo
// prints for the same trace, discovery, the will, the broker going away and
// coming back, TLS, passwords, bad settings and the ends.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "json_path.h"
#include "program_run.h"
#include "recorded_runs.h"
#include "test_broker.h"
#include "transcript.h"
#include "unknown_kind.h"

namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using namespace mqtt_test;

constexpr const char *device_id = "testdev";
const std::string state = "tarq/testdev/state";
const std::string errors = "tarq/testdev/error";
const std::string info = "tarq/testdev/info";
const std::string availability = "tarq/testdev/availability";

// The shipped recorded trace, ten times faster; looped for the long runs.
std::string replay_device(bool loop) {
    return "[device]\ntrace = " + e2e::examples_path() + "/devices/recorded.trace\n" +
           "trace_speed = 10\ntrace_loop = " + (loop ? "1" : "0") + "\n";
}

std::string sample_setup(int debug_level = 0) {
    return "[setting]\ndebug_level = " + std::to_string(debug_level) +
           "\n[monitor]\ninterval = 1000\nauto_scan = 1\ncheck_status = 1\n"
           "[sensor]\nHCHO = 1\nPM = 1\nCO2 = 1\nCO = 1\nO3 = 1\nTVOC = 1\nTH = 1\n";
}

std::string broker_lines(int port) {
    return "host = 127.0.0.1\nport = " + std::to_string(port) + "\n";
}

struct bridge_launch {
    std::string mqtt_ini; // tarq-mqtt.ini in its folder
    std::string device = replay_device(true);
    std::string setup = sample_setup();
    // Files beside tarq-mqtt.ini: name, text, mode.
    std::vector<std::tuple<std::string, std::string, int>> files{};
    std::vector<std::string> arguments{};
};

std::unique_ptr<e2e::program_run> start_bridge(const bridge_launch &how) {
    e2e::launch_options options;
    options.program = TARQ_MQTT_PATH;
    options.setup_ini = how.setup;
    options.device = how.device;
    options.arguments = how.arguments;
    options.prepare = [how](const std::string &folder) {
        write_text(folder + "/tarq-mqtt.ini", "[mqtt]\n" + how.mqtt_ini);
        for (const auto &[name, text, mode] : how.files) {
            write_text(folder + "/" + name, text, mode);
        }
    };
    return std::make_unique<e2e::program_run>(options);
}

json parsed(const std::string &payload) {
    return json::parse(payload);
}

bool holds(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// How many state messages have arrived.
auto states_at_least(std::size_t n) {
    return [n](const std::vector<message> &m) { return count_on(m, state) >= n; };
}

auto has(const std::string &topic, const std::string &payload) {
    return [topic, payload](const std::vector<message> &m) {
        for (const message &x : m) {
            if (x.topic == topic && x.payload == payload) {
                return true;
            }
        }
        return false;
    };
}

class Bridge : public testing::Test {
protected:
    void SetUp() override {
        folder_ = temp_folder();
        broker_ = std::make_unique<test_broker>(folder_);
        ASSERT_TRUE(broker_->start()) << broker_->log();
    }
    void TearDown() override {
        broker_.reset();
        std::filesystem::remove_all(folder_);
    }
    std::string plain_settings() const {
        return broker_lines(broker_->port()) + "device_id = " + device_id + "\n";
    }

    std::string folder_;
    std::unique_ptr<test_broker> broker_;
};

// -- what it publishes -------------------------------------------------------

// Each quantity as tarq-demo labels it, its key in a state and the decimals
// of the printed integer in the quantity's physical unit.
struct printed_quantity {
    const char *label;
    const char *key;
    int decimals;
};
constexpr printed_quantity printed_quantities[] = {
    {"HCHO", "hcho", 2},   {"PM2.5", "pm2_5", 1}, {"PM10", "pm10", 1}, {"CO2", "co2", 0},
    {"CO", "co", 1},       {"O3", "o3", 2},       {"TVOC", "tvoc", 3}, {"TEMP", "temperature", 2},
    {"RH", "humidity", 2},
};
static_assert(table_order::one_per_quantity(printed_quantities, [](const printed_quantity &p,
                                                                   const quantity_unit &q) {
    return table_order::begins_with_word(p.label, q.name, true) &&
           table_order::begins_with_word(p.key, q.key) && p.decimals == q.decimals;
}));

// "2247" with two decimals is the number 22.47, as the decimal text reads.
double as_physical(long printed, int decimals) {
    std::ostringstream text;
    text << printed << "e-" << decimals;
    return std::strtod(text.str().c_str(), nullptr);
}

// What tarq-demo printed for one run: each key's values and status bytes in
// order, and its error reports as "<kind number>:<code>".
struct printed_run {
    std::map<std::string, std::vector<double>> values;
    std::map<std::string, std::vector<int>> statuses;
    std::vector<std::string> errors;
};

printed_run parse_demo_output(const std::string &out) {
    printed_run run;
    const std::regex reading(R"(^(\S+)\s+\[ unit: [^\]]*\] : (-?\d+)\s*(?:\(status: (\d+)\))?)");
    const std::regex error(R"(^error_code: (-?\d+), name: (\d+))");
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, error)) {
            run.errors.push_back(m[2].str() + ":" + m[1].str());
            continue;
        }
        if (!std::regex_search(line, m, reading)) {
            continue;
        }
        for (const printed_quantity &q : printed_quantities) {
            if (m[1] == q.label) {
                run.values[q.key].push_back(as_physical(std::stol(m[2]), q.decimals));
                if (m[3].matched) {
                    run.statuses[q.key].push_back(std::stoi(m[3]));
                }
            }
        }
    }
    return run;
}

// The shipped trace's rounds and callbacks.
struct trace_shape {
    int rounds = 0;
    std::size_t callbacks = 0;
};

trace_shape shape_of_trace() {
    std::ifstream trace(e2e::examples_path() + "/devices/recorded.trace");
    trace_shape shape;
    for (std::string line; std::getline(trace, line);) {
        if (line.rfind("callback,", 0) != 0) {
            continue;
        }
        shape.rounds += holds(line, ",0x40,") ? 1 : 0;
        ++shape.callbacks;
    }
    return shape;
}

TEST_F(Bridge, PublishesEveryValueTarqDemoPrintsForTheSameTraceConverted) {
    const trace_shape trace = shape_of_trace();
    const int rounds = trace.rounds;
    ASSERT_GT(rounds, 3);

    // Its standard output is a pipe, so it comes whole at the end: the end
    // is once the trace has played out, every callback announced by the
    // library's debug lines on standard error (the stop that Ctrl+C makes
    // waits for the last one's callback).
    e2e::launch_options demo;
    demo.setup_ini = sample_setup(2);
    demo.device = replay_device(false);
    e2e::program_run printed(demo);
    ASSERT_NO_FATAL_FAILURE(
        e2e::ctrl_c_after_deliveries(printed, trace.callbacks, milliseconds(0)));
    const printed_run expected = parse_demo_output(printed.out());
    ASSERT_EQ(expected.values.at("humidity").size(), static_cast<std::size_t>(rounds));

    subscriber sub(broker_->port());
    ASSERT_TRUE(sub.connected());
    auto bridge = start_bridge({plain_settings(), replay_device(false)});
    ASSERT_TRUE(sub.wait_for(states_at_least(static_cast<std::size_t>(rounds)))) << bridge->err();
    // Nothing more comes: the trace is over.
    std::this_thread::sleep_for(milliseconds(300));
    bridge->send_signal(SIGINT);
    const auto status = bridge->wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << bridge->err();

    printed_run published;
    std::map<std::string, int> unknown_in_rounds;
    const std::regex iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    for (const message &m : sub.on(state)) {
        const json s = parsed(m.payload);
        EXPECT_TRUE(std::regex_match(s.at("time").get<std::string>(), iso)) << m.payload;
        for (const printed_quantity &q : printed_quantities) {
            if (s.contains(q.key) && s[q.key].is_null()) {
                ++unknown_in_rounds[q.key]; // its sensor's error report in the round
            } else if (s.contains(q.key)) {
                EXPECT_TRUE(s[q.key].is_number()) << m.payload;
                published.values[q.key].push_back(s[q.key].get<double>());
            }
            const std::string status_key = std::string(q.key) + "_status";
            if (s.contains(status_key) && s[status_key].is_null()) {
                EXPECT_TRUE(s[q.key].is_null()) << m.payload; // no reading, no status
            } else if (s.contains(status_key)) {
                published.statuses[q.key].push_back(s[status_key].get<int>());
            }
        }
    }
    for (const message &m : sub.on(errors)) {
        const json e = parsed(m.payload);
        EXPECT_TRUE(std::regex_match(e.at("time").get<std::string>(), iso)) << m.payload;
        const std::map<std::string, int> kinds{{"HCHO", 1}, {"PM", 2},    {"CO2", 4}, {"CO", 8},
                                               {"O3", 16},  {"TVOC", 32}, {"TH", 64}};
        published.errors.push_back(std::to_string(kinds.at(e.at("kind"))) + ":" +
                                   std::to_string(e.at("error_code").get<int>()));
    }
    EXPECT_EQ(published.values, expected.values);
    EXPECT_EQ(published.statuses, expected.statuses);
    EXPECT_EQ(published.errors, expected.errors);
    EXPECT_FALSE(expected.errors.empty()); // the trace has error reports to compare
    // Every error report of CO made its value unknown in its round; the last
    // one may fall in a round the trace's end leaves open.
    const auto co_errors = std::count_if(expected.errors.begin(), expected.errors.end(),
                                         [](const std::string &e) { return e.starts_with("8:"); });
    EXPECT_GE(unknown_in_rounds["co"], co_errors - 1);
    EXPECT_LE(unknown_in_rounds["co"], co_errors);
    EXPECT_GT(co_errors, 0);
    // Exactly as the sensor's resolution gives them: 2247 reads 22.47.
    EXPECT_TRUE(holds(sub.on(state).front().payload, "\"temperature\":22.47"))
        << sub.on(state).front().payload;
}

// Each quantity's discovery config: its key, the name, the unit and the
// device class Home Assistant has for that unit (none: "").
struct discovered {
    const char *key;
    const char *unit;
    const char *device_class;
};
const discovered discovered_quantities[] = {
    {"hcho", "ppm", ""},
    {"pm2_5", "µg/m³", "pm25"},
    {"pm10", "µg/m³", "pm10"},
    {"co2", "ppm", "carbon_dioxide"},
    {"co", "ppm", "carbon_monoxide"},
    {"o3", "ppm", ""},
    {"tvoc", "ppm", "volatile_organic_compounds_parts"},
    {"temperature", "°C", "temperature"},
    {"humidity", "%", "humidity"},
};

TEST_F(Bridge, RetainsDiscoveryInfoAndAvailabilityForALateSubscriber) {
    auto bridge = start_bridge({plain_settings() + "discovery_form = entity\n"});
    {
        // Until every config is out too: on a slow machine the first state
        // can come before the last config, which a late subscriber would
        // then get as it is published, not retained.
        subscriber first(broker_->port());
        ASSERT_TRUE(first.connected());
        ASSERT_TRUE(first.wait_for([](const std::vector<message> &m) {
            return count_on(m, state) >= 1 &&
                   std::all_of(std::begin(discovered_quantities), std::end(discovered_quantities),
                               [&m](const discovered &q) {
                                   return count_on(m, std::string("homeassistant/sensor/testdev/") +
                                                          q.key + "/config") >= 1;
                               });
        })) << bridge->err();
    }
    // Only retained messages reach a subscriber that comes after them.
    subscriber late(broker_->port(), "#");
    ASSERT_TRUE(late.connected());
    ASSERT_TRUE(late.wait_for([](const std::vector<message> &m) {
        return count_on(m, availability) == 1 && count_on(m, info) == 1 &&
               m.size() >= 2 + std::size(discovered_quantities);
    })) << bridge->err();
    const std::vector<message> got = late.messages();

    ASSERT_EQ(late.on(availability).size(), 1u);
    EXPECT_EQ(late.on(availability)[0].payload, "online");
    EXPECT_TRUE(late.on(availability)[0].retained);

    const json sensors = parsed(late.on(info).at(0).payload);
    EXPECT_TRUE(late.on(info)[0].retained);
    EXPECT_EQ(sensors.at("library_version"), "SIM 1.0.0");
    std::map<std::string, json> by_kind;
    for (const json &s : sensors.at("sensors")) {
        by_kind[s.at("kind")] = s;
    }
    EXPECT_EQ(by_kind.at("HCHO").at("pid"), "HC-S10");
    EXPECT_EQ(by_kind.at("HCHO").at("fw"), "1.4.2");
    EXPECT_EQ(by_kind.at("HCHO").at("sn"), "HC2301A0001");
    EXPECT_EQ(by_kind.at("CO2").at("status"), 0);
    EXPECT_EQ(by_kind.at("CO").at("query_status"), -20); // its identity query failed
    EXPECT_EQ(by_kind.at("TH").at("sn"), "5A310C7E");

    for (const discovered &q : discovered_quantities) {
        SCOPED_TRACE(q.key);
        const auto configs =
            late.on(std::string("homeassistant/sensor/testdev/") + q.key + "/config");
        ASSERT_EQ(configs.size(), 1u);
        EXPECT_TRUE(configs[0].retained);
        const json c = parsed(configs[0].payload);
        EXPECT_EQ(c.at("unique_id"), std::string("testdev_") + q.key);
        EXPECT_FALSE(c.at("name").get<std::string>().empty());
        EXPECT_EQ(c.at("state_topic"), state);
        EXPECT_EQ(c.at("value_template"), std::string("{{ value_json.") + q.key + " }}");
        EXPECT_EQ(c.at("unit_of_measurement"), q.unit);
        EXPECT_EQ(c.at("state_class"), "measurement");
        EXPECT_EQ(c.at("availability_topic"), availability);
        EXPECT_EQ(c.value("device_class", ""), q.device_class);
        const json &d = c.at("device");
        EXPECT_EQ(d.at("identifiers"), json::array({"testdev"}));
        EXPECT_FALSE(d.at("name").get<std::string>().empty());
        EXPECT_TRUE(holds(d.at("model"), "HC-S10")) << d.dump();
        EXPECT_TRUE(holds(d.at("sw_version"), "1.4.2")) << d.dump();
    }
    bridge->send_signal(SIGINT);
    EXPECT_TRUE(bridge->wait_exit());
}

TEST_F(Bridge, DerivesAStableDeviceIdAndTakesItsPrefixesFromTheSettings) {
    std::vector<std::string> topics_of_runs;
    for (int run = 0; run < 2; ++run) {
        subscriber sub(broker_->port());
        ASSERT_TRUE(sub.connected());
        auto bridge = start_bridge({broker_lines(broker_->port())});
        ASSERT_TRUE(sub.wait_for([](const std::vector<message> &m) {
            for (const message &x : m) {
                if (x.topic.ends_with("/state")) {
                    return true;
                }
            }
            return false;
        })) << bridge->err();
        bridge->send_signal(SIGINT);
        ASSERT_TRUE(bridge->wait_exit());
        std::string topic;
        for (const message &x : sub.messages()) {
            if (x.topic.ends_with("/state")) {
                topic = x.topic;
            }
        }
        topics_of_runs.push_back(topic);
    }
    EXPECT_EQ(topics_of_runs[0], topics_of_runs[1]);
    EXPECT_TRUE(std::regex_match(topics_of_runs[0], std::regex("tarq/[a-z0-9_-]+/state")))
        << topics_of_runs[0];

    // Another prefix, discovery off: nothing under homeassistant/.
    subscriber sub(broker_->port());
    ASSERT_TRUE(sub.connected());
    auto bridge =
        start_bridge({plain_settings() + "topic_prefix = home/hall/air\ndiscovery = 0\nqos = 0\n"});
    ASSERT_TRUE(sub.wait_for([](const std::vector<message> &m) {
        return count_on(m, "home/hall/air/state") >= 2;
    })) << bridge->err();
    bridge->send_signal(SIGTERM);
    const auto status = bridge->wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << bridge->err();
    EXPECT_TRUE(has("home/hall/air/availability", "offline")(sub.messages()));
    // (The earlier runs' configs stay retained: only what came new counts.)
    for (const message &m : sub.messages()) {
        EXPECT_FALSE(!m.retained && m.topic.starts_with("homeassistant/")) << m.topic;
    }
}

// The simulated default module, as each setup sees it: one id for all.
struct identity_setup {
    const char *name;
    std::string device;
    std::string setup;
};

std::string setup_of(bool scan, const std::string &sensors) {
    return "[monitor]\ninterval = 200\nauto_scan = " + std::string(scan ? "1" : "0") +
           "\n[sensor]\n" + sensors;
}

const std::string only_co2_and_th = "HCHO = 0\nPM = 0\nCO2 = 1\nCO = 0\nO3 = 0\nTVOC = 0\nTH = 1\n";
const std::string every_sensor = "HCHO = 1\nPM = 1\nCO2 = 1\nCO = 1\nO3 = 1\nTVOC = 1\nTH = 1\n";
const std::string seven_sensors = "[HCHO]\n[PM]\n[CO2]\n[O3]\n[TVOC]\n[TH]\n";

TEST_F(Bridge, KeepsOneDeviceIdWhateverTheSetupMonitorsAndWhicheverQueryFails) {
    const identity_setup setups[] = {
        {"the scan", "", setup_of(true, every_sensor)},
        {"only CO2 and TH", "", setup_of(false, only_co2_and_th)},
        {"every sensor, no scan", "", setup_of(false, every_sensor)},
        {"CO's query failing", seven_sensors + "[CO]\ninfo_status = -20\n",
         setup_of(true, every_sensor)},
        {"CO's query failing, only CO2 and TH", seven_sensors + "[CO]\ninfo_status = -20\n",
         setup_of(false, only_co2_and_th)},
    };
    for (const identity_setup &run : setups) {
        SCOPED_TRACE(run.name);
        subscriber sub(broker_->port());
        ASSERT_TRUE(sub.connected());
        auto bridge = start_bridge({broker_lines(broker_->port()), run.device, run.setup});
        // The default module's HCHO serial, HC2301A0001, gives the id.
        EXPECT_TRUE(sub.wait_for([](const std::vector<message> &m) {
            return count_on(m, "tarq/f36d97141d54/state") >= 1;
        })) << bridge->err();
        bridge->send_signal(SIGINT);
        ASSERT_TRUE(bridge->wait_exit());
    }
}

// HCHO's serial is the id's anchor: a failed query of it, monitored or not,
// found by a scan or not, is asked again, and then gives no id rather than
// another; the exit is one the service's unit restarts (not 2 or 3), as the
// module may answer on a later start.
TEST_F(Bridge, AnAnchorWhoseQueryFailsIsAskedAgainAndEndsForARestartWithoutAnotherId) {
    const std::string hcho_failing =
        "[HCHO]\ninfo_status = -20\n[PM]\n[CO2]\n[CO]\n[O3]\n[TVOC]\n[TH]\n";
    const identity_setup setups[] = {
        {"the scan", hcho_failing, setup_of(true, every_sensor)},
        {"only CO2 and TH, no scan", hcho_failing, setup_of(false, only_co2_and_th)},
        {"every sensor, no scan", hcho_failing, setup_of(false, every_sensor)},
    };
    for (const identity_setup &run : setups) {
        SCOPED_TRACE(run.name);
        subscriber sub(broker_->port());
        ASSERT_TRUE(sub.connected());
        auto bridge = start_bridge({broker_lines(broker_->port()), run.device,
                                    "[setting]\ndebug_level = 1\n" + run.setup});
        const auto status = bridge->wait_exit();
        ASSERT_TRUE(status && status->exited) << bridge->err();
        EXPECT_EQ(status->code, 1) << bridge->err();
        const std::string said = bridge->err();
        EXPECT_TRUE(holds(said, "no stable 'device_id' can be derived (the identity query of HCHO "
                                "failed (status -20)): set it in [mqtt]"))
            << said;
        std::size_t asked = 0;
        for (std::size_t at = said.find("TARQSensorInfo(0x01) = -20"); at != std::string::npos;
             at = said.find("TARQSensorInfo(0x01) = -20", at + 1)) {
            ++asked;
        }
        EXPECT_EQ(asked, 3u) << said;
        // Nothing under another id.
        EXPECT_EQ(count_on(sub.messages(), "tarq/0fbae204362c/state"), 0u);
        EXPECT_TRUE(sub.messages().empty());
    }
}

// A module may put any byte in its version and identities: the bridge
// publishes them as UTF-8, each bad sequence as U+FFFD, and goes on.
TEST_F(Bridge, IdentityBytesThatAreNotUtf8ArePublishedReplacedAndTheBridgeGoesOn) {
    subscriber sub(broker_->port(), "#");
    ASSERT_TRUE(sub.connected());
    auto bridge = start_bridge({plain_settings(),
                                "[device]\nversion = A\xFF\x42\n[HCHO]\npid = A\xFF\x42\n"
                                "[CO2]\nsn = A\xC3(\n[TH]\n",
                                sample_setup()});
    ASSERT_TRUE(sub.wait_for(states_at_least(2))) << bridge->err();
    const json sensors = parsed(sub.on(info).at(0).payload);
    EXPECT_EQ(sensors.at("library_version"), "A\uFFFDB");
    EXPECT_EQ(sensors.at("sensors").at(0).at("pid"), "A\uFFFDB");
    EXPECT_EQ(sensors.at("sensors").at(1).at("sn"), "A\uFFFD(");
    const auto device = sub.on("homeassistant/device/testdev/config");
    ASSERT_FALSE(device.empty());
    EXPECT_TRUE(holds(parsed(device.back().payload).at("dev").at("model"), "A\uFFFDB"));
    bridge->send_signal(SIGINT);
    const auto status = bridge->wait_exit();
    ASSERT_TRUE(status && status->exited) << bridge->err();
    EXPECT_EQ(status->code, 0) << bridge->err();
}

TEST_F(Bridge, AReplayThatEndsIsSaidAndMarksTheDeviceUnavailable) {
    subscriber sub(broker_->port());
    ASSERT_TRUE(sub.connected());
    auto bridge = start_bridge({plain_settings(), replay_device(false)});
    ASSERT_TRUE(sub.wait_for(has(availability, "online"))) << bridge->err();
    // The trace plays out in a few seconds; the limit is five more.
    EXPECT_TRUE(bridge->wait_for_stderr("no reading from the device for", milliseconds(30000)))
        << bridge->err();
    EXPECT_TRUE(sub.wait_for(has(availability, "offline"))) << bridge->err();
    EXPECT_TRUE(bridge->running()); // still there: the readings may resume
    const auto discovery = sub.messages();
    bridge->send_signal(SIGINT);
    EXPECT_TRUE(bridge->wait_exit());
    // Every measurement's config expires, and CO's failures reach an entity.
    std::size_t measurements = 0;
    bool co_error_entity = false;
    for (const message &m : discovery) {
        if (m.topic != "homeassistant/device/testdev/config") {
            continue;
        }
        const json cmps = parsed(m.payload).at("cmps");
        for (const auto &[id, c] : cmps.items()) {
            if (!c.contains("entity_category")) {
                ++measurements;
                EXPECT_GE(c.at("expire_after").get<int>(), 30) << id;
            }
            co_error_entity |= id == "co_last_error" && c.contains("state_topic");
        }
    }
    EXPECT_EQ(measurements, 14u); // nine quantities, four pollutants' AQI and the overall
    EXPECT_TRUE(co_error_entity);
}

// A trace of HCHO, CO2 and TVOC at 200 ms, looped, where TVOC reports only
// in the first two of each pass's forty intervals. Each interval opens with
// an error report of a kind nobody knows, which the setup does not monitor, coded
// minus the interval's number, which is also HCHO's raw value: the marks
// that place each state in the interval it belongs to.
std::string trace_with_a_kind_that_stops() {
    std::ifstream recorded(e2e::examples_path() + "/devices/recorded.trace");
    std::string trace;
    for (std::string line; std::getline(recorded, line);) {
        if (line.rfind("monitor,", 0) == 0) {
            line = "monitor,5096,200,0x25,1";
        }
        trace += line + "\n";
        if (holds(line, ",TARQInit,")) {
            break;
        }
    }
    char hex[5];
    for (int n = 1; n <= 40; ++n) {
        const std::string t = std::to_string(n * 200000);
        std::snprintf(hex, sizeof hex, "%04X", n);
        trace += "callback," + t + "," TARQ_UNKNOWN_KIND_HEX ",-" + std::to_string(n) + ",-\n";
        trace += "callback," + t + ",0x01,0,0,2," + hex + ",0,-\n";
        trace += "callback," + t + ",0x04,0,0,2,0320,0,-\n";
        if (n <= 2) {
            trace += "callback," + t + ",0x20,0,0,2,00C7,0,-\n";
        }
    }
    return trace;
}

TEST_F(Bridge, AKindThatStopsIsSentUnknownAtOnceAndSaidOnceWhileTheOthersGoOnInTime) {
    const std::string trace = folder_ + "/stopping.trace";
    write_text(trace, trace_with_a_kind_that_stops());
    subscriber sub(broker_->port());
    ASSERT_TRUE(sub.connected());
    auto bridge = start_bridge(
        {plain_settings(), "[device]\ntrace = " + trace + "\ntrace_loop = 1\n",
         "[monitor]\ninterval = 200\nauto_scan = 0\ncheck_status = 1\n[sensor]\nHCHO = 1\n"
         "PM = 0\nCO2 = 1\nCO = 0\nO3 = 0\nTVOC = 1\nTH = 0\n"});
    ASSERT_TRUE(bridge->wait_for_stderr("tarq-mqtt: TVOC reports again\n", milliseconds(30000)))
        << bridge->err();
    const std::string said = bridge->err();
    const std::vector<message> got = sub.messages();
    bridge->send_signal(SIGINT);
    EXPECT_TRUE(bridge->wait_exit());

    const std::regex silent("tarq-mqtt: no report from TVOC for [5-9] s: its values sent as "
                            "unknown\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(said.begin(), said.end(), silent),
                            std::sregex_iterator()),
              1)
        << said;
    EXPECT_EQ(said.find("TVOC reports again"), said.rfind("TVOC reports again")) << said;

    // TVOC's last report is at 0.4 s of the pass, so by the 30th interval
    // (6 s) it has missed its rounds for more than the five seconds: from
    // then on it is unknown, and each state comes before the next
    // interval's mark.
    int mark = 0;
    int unknown = 0;
    for (const message &m : got) {
        if (m.topic == errors) {
            const json e = parsed(m.payload);
            if (e.at("kind") == TARQ_UNKNOWN_KIND_HEX) {
                mark = -e.at("error_code").get<int>();
            }
            continue;
        }
        const json s = m.topic == state ? parsed(m.payload) : json();
        const int interval = s.contains("hcho")
                                 ? static_cast<int>(std::lround(s.at("hcho").get<double>() * 100))
                                 : 0;
        if (interval < 30) {
            continue;
        }
        SCOPED_TRACE(m.payload);
        ++unknown;
        ASSERT_TRUE(s.contains("tvoc") && s.contains("tvoc_status"));
        EXPECT_TRUE(s.at("tvoc").is_null());
        EXPECT_TRUE(s.at("tvoc_status").is_null());
        EXPECT_EQ(interval, mark) << "a state an interval late";
    }
    EXPECT_GE(unknown, 5);
}

// Home Assistant warns and leaves an entity empty when its template reads
// a key the state lacks: every key the device config's components read from
// the state topic is in every state, CO's error rounds included.
TEST_F(Bridge, EveryKeyTheDiscoveryConfigReadsIsInEveryState) {
    subscriber sub(broker_->port());
    ASSERT_TRUE(sub.connected());
    auto bridge = start_bridge({plain_settings()});
    const auto co_failed = [](const std::vector<message> &m) {
        for (const message &x : m) {
            if (x.topic == state && parsed(x.payload).at("co").is_null()) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(sub.wait_for(co_failed, milliseconds(30000))) << bridge->err();
    bridge->send_signal(SIGINT);
    EXPECT_TRUE(bridge->wait_exit());
    const auto configs = sub.on("homeassistant/device/testdev/config");
    ASSERT_FALSE(configs.empty());
    // Paths into the state: "co", "aqi.co.index".
    std::set<std::string> keys;
    const std::regex read(R"(value_json\.([\w.]+))");
    const json cmps = parsed(configs.back().payload).at("cmps");
    for (const auto &[id, c] : cmps.items()) {
        if (c.value("state_topic", "") != state) {
            continue;
        }
        const std::string t = c.at("value_template");
        for (auto m = std::sregex_iterator(t.begin(), t.end(), read); m != std::sregex_iterator();
             ++m) {
            keys.insert((*m)[1]);
        }
    }
    // Nine quantities, four status bytes; each AQI's object and its index,
    // of four pollutants and the overall.
    EXPECT_EQ(keys.size(), 23u);
    for (const message &m : sub.on(state)) {
        const json s = parsed(m.payload);
        for (const std::string &key : keys) {
            EXPECT_TRUE(holds_path(s, key)) << key << " missing from " << m.payload;
        }
    }
}

// Every reading alike, so that the index of the first hour is known: PM2.5
// 13.4 and PM10 20.7 ug/m3, CO 0.7 ppm, O3 0.03 ppm.
const std::string steady_device = "[HCHO]\nraw = 4\n[PM]\nraw = 134\nraw2 = 207\n"
                                  "[CO2]\nraw = 767\n[CO]\nraw = 7\n[O3]\nraw = 3\n"
                                  "[TVOC]\nraw = 199\n[TH]\nraw = 25267\nraw2 = 26739\n";

TEST_F(Bridge, PublishesTheAirQualityIndexAndASensorForEachInEitherDiscoveryForm) {
    const struct {
        const char *form;
        std::string topic; // of the overall's config
    } forms[] = {
        {"device", "homeassistant/device/testdev/config"},
        {"entity", "homeassistant/sensor/testdev/aqi_overall/config"},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.form);
        subscriber sub(broker_->port());
        ASSERT_TRUE(sub.connected());
        auto bridge = start_bridge({plain_settings() + "discovery_form = " + f.form + "\n",
                                    steady_device, setup_of(false, every_sensor)});
        ASSERT_TRUE(sub.wait_for([&](const std::vector<message> &m) {
            return count_on(m, f.topic) >= 1 && count_on(m, state) >= 2;
        })) << bridge->err();
        bridge->send_signal(SIGINT);
        ASSERT_TRUE(bridge->wait_exit());
        const json aqi = parsed(sub.on(state).back().payload).at("aqi");
        const struct {
            const char *pollutant;
            int index;
            const char *averaging;
        } expected[] = {
            {"pm2_5", 59, "NowCast"},
            {"pm10", 19, "NowCast"},
            {"o3", 28, "8 h mean"},
            {"co", 8, "8 h mean"},
        };
        for (const auto &e : expected) {
            SCOPED_TRACE(e.pollutant);
            EXPECT_EQ(aqi.at(e.pollutant).at("index"), e.index);
            EXPECT_EQ(aqi.at(e.pollutant).at("averaging"), e.averaging);
            EXPECT_EQ(aqi.at(e.pollutant).at("hours"), 1);
            EXPECT_EQ(aqi.at(e.pollutant).at("provisional"), true);
        }
        EXPECT_EQ(aqi.at("overall"),
                  parsed(R"({"index":59,"pollutant":"pm2_5","hours":1,"provisional":true,)"
                         R"("category":"Moderate","colour":"#FFFF00"})"));
        json overall = parsed(sub.on(f.topic).back().payload);
        if (overall.contains("cmps")) {
            overall = overall.at("cmps").at("aqi_overall");
        }
        EXPECT_EQ(overall.at("device_class"), "aqi");
        EXPECT_EQ(overall.at("name"), "AQI");
        EXPECT_EQ(overall.at("value_template"),
                  "{{ value_json.aqi.overall.index if value_json.aqi.overall else none }}");
    }
}

TEST_F(Bridge, HelpListsTheOptionsAndASetupValueReadOtherThanWrittenIsWarned) {
    {
        e2e::launch_options options;
        options.program = TARQ_MQTT_PATH;
        options.arguments = {"--help"};
        e2e::program_run help(options);
        const auto status = help.wait_exit();
        ASSERT_TRUE(status && status->exited && status->code == 0) << help.err();
        for (const char *option : {"-s SETUP", "-c FILE", "--help", "--version"}) {
            EXPECT_TRUE(holds(help.out(), option)) << option << "\n" << help.out();
        }
    }
    subscriber sub(broker_->port());
    ASSERT_TRUE(sub.connected());
    auto bridge = start_bridge(
        {plain_settings(), replay_device(true), "[monitor]\ninterval = 1s\nauto_scan = 1\n"});
    EXPECT_TRUE(bridge->wait_for_stderr("setup.ini:2: 'interval' = '1s' is read as 1\n"))
        << bridge->err();
    // Still read as tarq-demo reads it: the bridge runs.
    EXPECT_TRUE(sub.wait_for(states_at_least(1))) << bridge->err();
    bridge->send_signal(SIGINT);
    EXPECT_TRUE(bridge->wait_exit());
}

// What is retained on the broker now: a new subscriber gets it before a
// marker published after it subscribed.
std::vector<message> retained_now(int port) {
    subscriber sub(port);
    EXPECT_TRUE(sub.connected());
    EXPECT_EQ(shell("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port) +
                    " -q 1 -t test/marker -m x"),
              0);
    EXPECT_TRUE(sub.wait_for(
        [](const std::vector<message> &m) { return count_on(m, "test/marker") == 1; }));
    std::vector<message> retained;
    for (const message &m : sub.messages()) {
        if (m.retained) {
            retained.push_back(m);
        }
    }
    return retained;
}

// The messages of one topic that the bridge sent while the subscriber was
// there, not those the broker held for it.
std::vector<message> sent_live(const std::vector<message> &messages, const std::string &topic) {
    std::vector<message> live;
    for (const message &m : messages) {
        if (m.topic == topic && !m.retained) {
            live.push_back(m);
        }
    }
    return live;
}

TEST_F(Bridge, TheDeviceConfigFollowsTheSensorsMonitoredAndRemovesTheOthers) {
    const std::string device_config = "homeassistant/device/testdev/config";
    std::map<std::string, std::vector<message>> configs;
    for (const std::string &sensors : {every_sensor, only_co2_and_th}) {
        subscriber sub(broker_->port());
        ASSERT_TRUE(sub.connected());
        auto bridge = start_bridge({plain_settings() + "name = Hall air\nsuggested_area = Hall\n",
                                    "", setup_of(false, sensors)});
        ASSERT_TRUE(sub.wait_for([&](const std::vector<message> &m) {
            return !sent_live(m, device_config).empty() && count_on(m, state) >= 1;
        })) << bridge->err();
        bridge->send_signal(SIGINT);
        ASSERT_TRUE(bridge->wait_exit());
        configs[sensors] = sent_live(sub.messages(), device_config);
    }
    ASSERT_EQ(configs[every_sensor].size(), 1u);
    const json all = parsed(configs[every_sensor].front().payload);
    EXPECT_EQ(all.at("dev").at("name"), "Hall air");
    EXPECT_EQ(all.at("dev").at("suggested_area"), "Hall");
    EXPECT_EQ(all.at("o").at("name"), "tarq-mqtt");
    EXPECT_EQ(all.at("cmps").at("hcho").at("unique_id"), "testdev_hcho");
    EXPECT_EQ(all.at("cmps").at("hcho").at("suggested_display_precision"), 2);
    // Removed once, then left out of the next update.
    ASSERT_EQ(configs[only_co2_and_th].size(), 2u);
    const json removing = parsed(configs[only_co2_and_th].front().payload);
    const json two = parsed(configs[only_co2_and_th].back().payload);
    EXPECT_EQ(removing.at("cmps").at("hcho"), parsed(R"({"platform":"sensor"})"));
    EXPECT_FALSE(two.at("cmps").contains("hcho")) << two.dump();
    EXPECT_EQ(two.at("cmps").at("co2").at("unique_id"), "testdev_co2");
}

// A discovery message in a word: "<topic> config", "<topic> config
// removing <components>", "<topic> migrate" or "<topic> clear", the topic
// after the prefix.
std::string in_a_word(const message &m) {
    const std::string topic = m.topic.substr(std::string("homeassistant/").size());
    if (m.payload.empty()) {
        return topic + " clear";
    }
    const json config = parsed(m.payload);
    if (config.contains("migrate_discovery")) {
        return topic + " migrate";
    }
    std::string removing;
    const json components = config.value("cmps", json::object());
    for (const auto &[id, component] : components.items()) {
        if (component.size() == 1) {
            removing += (removing.empty() ? " removing " : ",") + id;
        }
    }
    return topic + " config" + removing;
}

struct discovery_run {
    const char *name;
    const char *form;
    std::string sensors;
    std::vector<std::string> sent; // live, in order
};

// Each run starts on what the run before left on the broker.
TEST_F(Bridge, RemovalsAndMigrationsGoOutOnlyWhenWhatTheBrokerHoldsNeedsThem) {
    const std::string all_at_once = "device/testdev/config config";
    // CO2 and TH measure no pollutant with an index: every index's sensor goes too.
    const std::string two_removing =
        "device/testdev/config config removing aqi_co,aqi_o3,aqi_overall,aqi_pm10,aqi_pm2_5,"
        "co,co_last_error,co_status,hcho,"
        "hcho_last_error,o3,o3_last_error,o3_status,pm10,pm2_5,pm_last_error,tvoc,"
        "tvoc_last_error,tvoc_status";
    const std::vector<std::string> entities = {
        "co2", "temperature", "humidity", "co2_last_error", "co2_status", "th_last_error"};
    // Held topics are answered in the order of their names.
    std::vector<std::string> by_name = entities;
    std::sort(by_name.begin(), by_name.end());
    const auto each = [&](const std::string &what, bool in_name_order = false) {
        std::vector<std::string> lines;
        for (const std::string &e : in_name_order ? by_name : entities) {
            lines.push_back("sensor/testdev/" + e + "/config " + what);
        }
        return lines;
    };
    const auto joined = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto &part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    const discovery_run runs[] = {
        {"the first run: nothing to remove", "device", every_sensor, {all_at_once}},
        {"fewer sensors: removed once, then left out",
         "device",
         only_co2_and_th,
         {two_removing, all_at_once}},
        {"the same again: no removal", "device", only_co2_and_th, {all_at_once}},
        {"to the entity form: migrated from the device config, then that cleared", "entity",
         only_co2_and_th,
         joined(
             {{"device/testdev/config migrate"}, each("config"), {"device/testdev/config clear"}})},
        {"the entity form again: nothing cleared", "entity", only_co2_and_th, each("config")},
        {"back to the device form: the entities migrated, then cleared", "device", only_co2_and_th,
         joined({each("migrate", true), {all_at_once}, each("clear", true)})},
    };
    for (const discovery_run &run : runs) {
        SCOPED_TRACE(run.name);
        subscriber sub(broker_->port());
        ASSERT_TRUE(sub.connected());
        auto bridge = start_bridge({plain_settings() + "discovery_form = " + run.form + "\n", "",
                                    "[monitor]\ninterval = 200\nauto_scan = 0\n"
                                    "check_status = 1\n[sensor]\n" +
                                        run.sensors});
        const auto discovery_sent = [](const std::vector<message> &messages) {
            std::vector<std::string> sent;
            for (const message &m : messages) {
                if (m.topic.starts_with("homeassistant/") && m.topic.ends_with("/config") &&
                    !m.retained) {
                    sent.push_back(in_a_word(m));
                }
            }
            return sent;
        };
        EXPECT_TRUE(sub.wait_for([&](const std::vector<message> &m) {
            return discovery_sent(m).size() >= run.sent.size() && count_on(m, state) >= 2;
        })) << bridge->err();
        bridge->send_signal(SIGINT);
        ASSERT_TRUE(bridge->wait_exit());
        EXPECT_EQ(discovery_sent(sub.messages()), run.sent) << bridge->err();
    }
    // Left on the broker: the device config, without a removal entry.
    std::size_t configs = 0;
    for (const message &m : retained_now(broker_->port())) {
        if (m.topic.starts_with("homeassistant/")) {
            ++configs;
            EXPECT_EQ(in_a_word(m), all_at_once);
        }
    }
    EXPECT_EQ(configs, 1u);
}

TEST_F(Bridge, RemoveClearsEveryRetainedMessageOfTheBridgeInEitherForm) {
    for (const char *form : {"device", "entity"}) {
        SCOPED_TRACE(form);
        const std::string settings = plain_settings() + "discovery_form = " + form + "\n";
        {
            subscriber sub(broker_->port());
            ASSERT_TRUE(sub.connected());
            auto bridge = start_bridge({settings, replay_device(true)});
            // A CO error's retained report too.
            ASSERT_TRUE(sub.wait_for(
                [](const std::vector<message> &m) {
                    return count_on(m, "tarq/testdev/co/last_error") >= 1;
                },
                milliseconds(20000)))
                << bridge->err();
            bridge->send_signal(SIGINT);
            ASSERT_TRUE(bridge->wait_exit());
        }
        ASSERT_FALSE(retained_now(broker_->port()).empty());
        auto remove =
            start_bridge({settings, replay_device(true), sample_setup(), {}, {"--remove"}});
        const auto status = remove->wait_exit();
        ASSERT_TRUE(status && status->exited) << remove->err();
        EXPECT_EQ(status->code, 0) << remove->err();
        for (const message &m : retained_now(broker_->port())) {
            ADD_FAILURE() << "still retained: " << m.topic << " " << m.payload;
        }
    }
}

TEST_F(Bridge, HomeAssistantStartingAgainGetsTheDiscoveryAgain) {
    subscriber sub(broker_->port());
    ASSERT_TRUE(sub.connected());
    auto bridge = start_bridge({plain_settings()});
    const std::string device_config = "homeassistant/device/testdev/config";
    ASSERT_TRUE(sub.wait_for([&](const std::vector<message> &m) {
        return count_on(m, device_config) == 1;
    })) << bridge->err();
    ASSERT_TRUE(sub.wait_for(states_at_least(1))) << bridge->err();
    ASSERT_EQ(shell("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker_->port()) +
                    " -q 1 -t homeassistant/status -m online"),
              0);
    EXPECT_TRUE(sub.wait_for([&](const std::vector<message> &m) {
        return count_on(m, device_config) == 2;
    })) << bridge->err();
    bridge->send_signal(SIGINT);
    EXPECT_TRUE(bridge->wait_exit());
}

TEST_F(Bridge, TwoBridgesWithOneClientIdAreToldTheSessionIsTakenOverAndBackOff) {
    const std::string settings = plain_settings() + "client_id = same\n";
    auto first = start_bridge({settings});
    ASSERT_TRUE(first->wait_for_stderr("connected to broker")) << first->err();
    auto second = start_bridge({settings});
    const std::string said = "another client with the client id 'same' is probably connected";
    // Each connect of one ends the other's session, a second apart.
    const auto told = [&](e2e::program_run &run) {
        return run.wait_for_stderr(said, milliseconds(15000));
    };
    EXPECT_TRUE(told(*first) || told(*second)) << first->err() << second->err();
    // And they back off, as from a broker that is down, each time said.
    const auto backed_off = [&](e2e::program_run &run) {
        return run.wait_for_stderr("): reconnecting in 4 s", milliseconds(20000));
    };
    EXPECT_TRUE(backed_off(*first) || backed_off(*second)) << first->err() << second->err();
    first->send_signal(SIGINT);
    second->send_signal(SIGINT);
    EXPECT_TRUE(first->wait_exit());
    EXPECT_TRUE(second->wait_exit());
}

// -- the ends ------------------------------------------------------------------

TEST_F(Bridge, CtrlCAndSigtermLeaveOfflineStopMonitoringAndCloseTheDevice) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        subscriber sub(broker_->port());
        ASSERT_TRUE(sub.connected());
        bridge_launch how{plain_settings()};
        how.setup = sample_setup(1); // the stand-in library says what it was asked
        auto bridge = start_bridge(how);
        ASSERT_TRUE(sub.wait_for(states_at_least(1))) << bridge->err();
        bridge->send_signal(signal_number);
        const auto status = bridge->wait_exit(milliseconds(2000));
        ASSERT_TRUE(status && status->exited) << bridge->err();
        EXPECT_EQ(status->code, 0);
        EXPECT_TRUE(sub.wait_for(has(availability, "offline")));
        const std::string err = bridge->err();
        const auto stop = err.find("tarqsim: TARQInit(0) = 0");
        EXPECT_NE(stop, std::string::npos) << err;
        EXPECT_NE(err.find("tarqsim: TARQCloseDevice() = 0", stop), std::string::npos) << err;
    }
}

TEST_F(Bridge, EndsPromptlyAlsoWhenTheBrokerIsGone) {
    auto bridge = start_bridge({plain_settings() + "keepalive = 60\n"});
    ASSERT_TRUE(bridge->wait_for_stderr("connected to broker"));
    broker_->kill_now();
    ASSERT_TRUE(bridge->wait_for_stderr("lost")) << bridge->err();
    bridge->send_signal(SIGINT);
    const auto status = bridge->wait_exit(milliseconds(2000));
    ASSERT_TRUE(status && status->exited) << bridge->err();
    EXPECT_EQ(status->code, 0);
}

TEST_F(Bridge, TheWillSaysOfflineWhenTheBridgeIsKilled) {
    subscriber sub(broker_->port());
    ASSERT_TRUE(sub.connected());
    auto bridge = start_bridge({plain_settings() + "keepalive = 60\n"});
    ASSERT_TRUE(sub.wait_for(has(availability, "online"))) << bridge->err();
    bridge->send_signal(SIGKILL);
    ASSERT_TRUE(bridge->wait_exit());
    ASSERT_TRUE(sub.wait_for(has(availability, "offline"), milliseconds(5000)));
    // And it stays, for whoever asks later.
    subscriber late(broker_->port(), availability);
    ASSERT_TRUE(late.connected());
    ASSERT_TRUE(late.wait_for([](const std::vector<message> &m) { return !m.empty(); }));
    EXPECT_EQ(late.messages()[0].payload, "offline");
    EXPECT_TRUE(late.messages()[0].retained);
}

// -- the broker away -----------------------------------------------------------

TEST_F(Bridge, ARestartedBrokerGetsEverythingAgainAndHearsWhatWasDropped) {
    auto bridge = start_bridge({plain_settings()});
    {
        subscriber sub(broker_->port());
        ASSERT_TRUE(sub.connected());
        ASSERT_TRUE(sub.wait_for(states_at_least(2))) << bridge->err();
    }
    broker_->kill_now();
    ASSERT_TRUE(bridge->wait_for_stderr("lost")) << bridge->err();
    // Rounds go on at ten a second meanwhile.
    std::this_thread::sleep_for(milliseconds(700));
    ASSERT_TRUE(broker_->start()) << broker_->log();
    subscriber sub(broker_->port());
    ASSERT_TRUE(sub.connected());
    ASSERT_TRUE(sub.wait_for(states_at_least(3), milliseconds(15000))) << bridge->err();
    // A broker without persistence lost the retained messages: sent again,
    // the discovery once the bridge has read that the broker holds none, so
    // with nothing to remove or clear.
    const std::string device_config = "homeassistant/device/testdev/config";
    ASSERT_TRUE(sub.wait_for([&](const std::vector<message> &m) {
        return has(availability, "online")(m) && count_on(m, device_config) >= 1;
    })) << bridge->err();
    EXPECT_EQ(sub.on(info).size(), 1u);
    ASSERT_EQ(sub.on(device_config).size(), 1u);
    EXPECT_EQ(in_a_word(sub.on(device_config).front()), "device/testdev/config config");
    EXPECT_TRUE(sub.on("homeassistant/sensor/testdev/co2/config").empty());
    const std::string err = bridge->err();
    EXPECT_TRUE(std::regex_search(
        err, std::regex(R"(([1-9]\d*) rounds and \d+ error reports dropped while disconnected)")))
        << err;
    bridge->send_signal(SIGINT);
    const auto status = bridge->wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << bridge->err();
}

TEST_F(Bridge, ABrokerNotThereAtStartIsTriedAgainUntilItIs) {
    broker_->kill_now();
    auto bridge = start_bridge({plain_settings()});
    ASSERT_TRUE(bridge->wait_for_stderr("not reachable")) << bridge->err();
    EXPECT_TRUE(holds(bridge->err(), "retrying in 1 s")) << bridge->err();
    ASSERT_TRUE(broker_->start());
    subscriber sub(broker_->port());
    ASSERT_TRUE(sub.connected());
    ASSERT_TRUE(sub.wait_for(states_at_least(1), milliseconds(15000))) << bridge->err();
    EXPECT_TRUE(sub.wait_for(has(availability, "online")));
    bridge->send_signal(SIGINT);
    EXPECT_TRUE(bridge->wait_exit());
}

// -- what is refused ------------------------------------------------------------

// The broker's log names every client that got as far as a connection.
bool broker_saw_a_connection(const test_broker &broker) {
    return holds(broker.log(), "New connection from");
}

TEST_F(Bridge, ABadSettingIsNamedByFileLineAndKeyAndNothingConnects) {
    struct bad {
        std::string ini;
        std::string message;
    };
    const bad cases[] = {
        {plain_settings() + "qos = 2\n",
         "tarq-mqtt.ini:5: 'qos': expected a whole number from 0 to 1, not '2'"},
        {plain_settings() + "tls = 1\nca_file = nowhere.pem\n",
         "'ca_file': nowhere.pem: No such file or directory"},
        {plain_settings() + "passwd = x\n", "tarq-mqtt.ini:5: unknown key 'passwd'"},
    };
    for (const bad &c : cases) {
        SCOPED_TRACE(c.ini);
        auto bridge = start_bridge({c.ini});
        const auto status = bridge->wait_exit();
        ASSERT_TRUE(status && status->exited);
        EXPECT_EQ(status->code, 2);
        EXPECT_TRUE(holds(bridge->err(), c.message)) << bridge->err();
    }
    EXPECT_FALSE(broker_saw_a_connection(*broker_)) << broker_->log();
}

TEST_F(Bridge, ADeviceThatDoesNotOpenGivesItsStatusAndExitOne) {
    bridge_launch how{plain_settings()};
    how.device = "[device]\npresent = 0\n";
    auto bridge = start_bridge(how);
    const auto status = bridge->wait_exit();
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 1);
    EXPECT_TRUE(std::regex_search(bridge->err(),
                                  std::regex(R"(TARQOpenDevice\(\) failed \(status -\d+\))")))
        << bridge->err();
}

class BridgePassword : public testing::Test {
protected:
    void SetUp() override {
        folder_ = temp_folder();
        ASSERT_EQ(shell("mosquitto_passwd -b -c " + folder_ + "/passwd hall 'right horse' 2>&1"),
                  0);
        broker_ = std::make_unique<test_broker>(folder_, "allow_anonymous false\npassword_file " +
                                                             folder_ + "/passwd\n");
        ASSERT_TRUE(broker_->start()) << broker_->log();
    }
    void TearDown() override {
        broker_.reset();
        std::filesystem::remove_all(folder_);
    }
    bridge_launch with_password(const std::string &password, int mode) const {
        bridge_launch how{broker_lines(broker_->port()) + "device_id = testdev\n" +
                          "username = hall\npassword_file = secret\n"};
        how.files.emplace_back("secret", password + "\n", mode);
        return how;
    }
    std::string folder_;
    std::unique_ptr<test_broker> broker_;
};

TEST_F(BridgePassword, TheRightPasswordIsLetIn) {
    auto bridge = start_bridge(with_password("right horse", 0600));
    ASSERT_TRUE(bridge->wait_for_stderr("connected to broker")) << bridge->err();
    EXPECT_FALSE(holds(bridge->err(), "right horse"));
    bridge->send_signal(SIGINT);
    const auto status = bridge->wait_exit();
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 0);
}

TEST_F(BridgePassword, AWrongPasswordEndsWithThreeAndNoRetries) {
    auto bridge = start_bridge(with_password("wrong horse", 0600));
    const auto status = bridge->wait_exit();
    ASSERT_TRUE(status && status->exited) << bridge->err();
    EXPECT_EQ(status->code, 3);
    EXPECT_TRUE(holds(bridge->err(), "refused the connection")) << bridge->err();
    EXPECT_FALSE(holds(bridge->err(), "wrong horse"));
    const std::string log = broker_->log();
    EXPECT_EQ(e2e::count(log, "New connection from"), 1u) << log;
}

TEST_F(BridgePassword, APasswordFileOthersCanReadIsRefusedBeforeConnecting) {
    for (const int mode : {0644, 0640, 0604}) {
        SCOPED_TRACE(mode);
        auto bridge = start_bridge(with_password("right horse", mode));
        const auto status = bridge->wait_exit();
        ASSERT_TRUE(status && status->exited);
        EXPECT_EQ(status->code, 2);
        EXPECT_TRUE(holds(bridge->err(), "too open")) << bridge->err();
        EXPECT_FALSE(holds(bridge->err(), "right horse"));
    }
    EXPECT_FALSE(broker_saw_a_connection(*broker_)) << broker_->log();
}

// -- TLS -----------------------------------------------------------------------

// A CA, a broker certificate from it for 127.0.0.1 and localhost, one for
// another host only, and a second CA that signed neither. Made once.
class BridgeTls : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = temp_folder();
        const std::string d = pki_;
        const auto make_ca = [&](const std::string &name) {
            return shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name +
                         " -keyout " + d + "/" + name + ".key -out " + d + "/" + name +
                         ".pem 2>/dev/null");
        };
        const auto make_server = [&](const std::string &name, const std::string &names) {
            write_text(d + "/" + name + ".ext", "subjectAltName=" + names + "\n");
            return shell("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + d +
                         "/" + name + ".key -out " + d + "/" + name + ".csr 2>/dev/null") +
                   shell("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d +
                         "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2 -extfile " + d +
                         "/" + name + ".ext -out " + d + "/" + name + ".pem 2>/dev/null");
        };
        made_ = make_ca("ca") == 0 && make_ca("other-ca") == 0 &&
                make_server("server", "DNS:localhost,IP:127.0.0.1") == 0 &&
                make_server("elsewhere", "DNS:elsewhere.example") == 0;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(pki_); }

    void SetUp() override { ASSERT_TRUE(made_) << "openssl could not make the certificates"; }

    void TearDown() override {
        for (const std::string &folder : folders_) {
            std::filesystem::remove_all(folder);
        }
    }

    std::unique_ptr<test_broker> tls_broker(const std::string &server,
                                            const std::string &more_lines = "") {
        folders_.push_back(temp_folder());
        auto broker = std::make_unique<test_broker>(
            folders_.back(), "allow_anonymous true\ncafile " + pki_ + "/ca.pem\ncertfile " + pki_ +
                                 "/" + server + ".pem\nkeyfile " + pki_ + "/" + server + ".key\n" +
                                 more_lines);
        return broker;
    }
    static std::string tls_settings(int port, const std::string &ca) {
        return broker_lines(port) + "device_id = testdev\ntls = 1\nca_file = " + pki_ + "/" + ca +
               ".pem\n";
    }

    std::vector<std::string> folders_;
    static inline std::string pki_;
    static inline bool made_ = false;
};

TEST_F(BridgeTls, TheRightCaAndHostNameConnect) {
    auto broker = tls_broker("server");
    ASSERT_TRUE(broker->start()) << broker->log();
    auto bridge = start_bridge({tls_settings(broker->port(), "ca")});
    ASSERT_TRUE(bridge->wait_for_stderr("connected to broker")) << bridge->err();
    EXPECT_TRUE(std::regex_search(broker->log(),
                                  std::regex("New client connected from .* as tarq-testdev")))
        << broker->log();
    bridge->send_signal(SIGINT);
    const auto status = bridge->wait_exit();
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 0);
}

TEST_F(BridgeTls, AnotherCaOrAnotherHostNameIsRefusedWithThree) {
    struct refused {
        const char *server;
        const char *ca;
        const char *words;
        const char *not_words;
    };
    for (const refused &r :
         {refused{"server", "other-ca", "not signed by the configured CA", "host name"},
          refused{"elsewhere", "ca", "issued for another host name", "not signed"}}) {
        SCOPED_TRACE(std::string(r.server) + " with " + r.ca);
        auto broker = tls_broker(r.server);
        ASSERT_TRUE(broker->start()) << broker->log();
        auto bridge = start_bridge({tls_settings(broker->port(), r.ca)});
        const auto status = bridge->wait_exit();
        ASSERT_TRUE(status && status->exited) << bridge->err();
        EXPECT_EQ(status->code, 3);
        EXPECT_TRUE(holds(bridge->err(), r.words)) << bridge->err();
        EXPECT_FALSE(holds(bridge->err(), r.not_words)) << bridge->err();
        // The broker never got as far as an MQTT connect.
        EXPECT_FALSE(holds(broker->log(), "New client connected")) << broker->log();
    }
}

TEST_F(BridgeTls, ABrokerThatRequiresAClientCertificateSaysSoOnceWithThree) {
    auto broker = tls_broker("server", "require_certificate true\n");
    ASSERT_TRUE(broker->start()) << broker->log();
    auto bridge = start_bridge({tls_settings(broker->port(), "ca")});
    const auto status = bridge->wait_exit();
    ASSERT_TRUE(status && status->exited) << bridge->err();
    EXPECT_EQ(status->code, 3);
    EXPECT_TRUE(holds(bridge->err(), "requires a client certificate")) << bridge->err();
    EXPECT_FALSE(holds(bridge->err(), "lost")) << bridge->err();
}

TEST_F(BridgeTls, APlainPortIsSaidToSpeakNoTlsOnceWithThree) {
    folders_.push_back(temp_folder());
    test_broker plain(folders_.back());
    ASSERT_TRUE(plain.start()) << plain.log();
    auto bridge = start_bridge({tls_settings(plain.port(), "ca")});
    const auto status = bridge->wait_exit();
    ASSERT_TRUE(status && status->exited) << bridge->err();
    EXPECT_EQ(status->code, 3);
    EXPECT_TRUE(holds(bridge->err(), "the port does not speak TLS")) << bridge->err();
    EXPECT_FALSE(holds(bridge->err(), "did not verify")) << bridge->err();
    EXPECT_FALSE(holds(bridge->err(), "retrying")) << bridge->err();
}

// The other way round: a plain client on a TLS port is told, once, that
// the port may speak TLS, and goes on trying.
TEST_F(BridgeTls, APlainClientOnATlsPortIsToldOnceThatThePortMaySpeakTls) {
    auto broker = tls_broker("server");
    ASSERT_TRUE(broker->start()) << broker->log();
    auto bridge = start_bridge({broker_lines(broker->port()) + "device_id = testdev\n"});
    ASSERT_TRUE(bridge->wait_for_stderr("retrying in 2 s", milliseconds(15000))) << bridge->err();
    EXPECT_TRUE(holds(bridge->err(), "may speak TLS on this port: check 'port' and 'tls'"))
        << bridge->err();
    const std::string err = bridge->err();
    EXPECT_EQ(err.find("may speak TLS"), err.rfind("may speak TLS")) << err; // said once
    bridge->send_signal(SIGINT);
    EXPECT_TRUE(bridge->wait_exit());
}

// A CA folder is read by its hash links: without them the bridge says how
// to make them; with them it connects.
TEST_F(BridgeTls, ACaFolderWithoutHashLinksIsToldToRehash) {
    auto broker = tls_broker("server");
    ASSERT_TRUE(broker->start()) << broker->log();
    folders_.push_back(temp_folder());
    const std::string cas = folders_.back();
    std::filesystem::copy_file(pki_ + "/ca.pem", cas + "/ca.pem");
    const std::string settings =
        broker_lines(broker->port()) + "device_id = testdev\ntls = 1\nca_path = " + cas + "\n";
    auto refused = start_bridge({settings});
    const auto status = refused->wait_exit();
    ASSERT_TRUE(status && status->exited) << refused->err();
    EXPECT_EQ(status->code, 3);
    EXPECT_TRUE(holds(refused->err(), "has no hash links, by which its CAs are found: run 'openssl "
                                      "rehash " +
                                          cas + "'"))
        << refused->err();
    ASSERT_EQ(shell("openssl rehash " + cas + " 2>/dev/null"), 0);
    auto bridge = start_bridge({settings});
    ASSERT_TRUE(bridge->wait_for_stderr("connected to broker")) << bridge->err();
    bridge->send_signal(SIGINT);
    EXPECT_TRUE(bridge->wait_exit());
}

// A listener of the test's own that keeps whatever a client sends first.
std::string first_bytes_sent_to(int listener) {
    pollfd ready{listener, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) {
        return {};
    }
    const int peer = accept(listener, nullptr, nullptr);
    std::string got;
    char buffer[4096];
    pollfd readable{peer, POLLIN, 0};
    while (poll(&readable, 1, 1000) == 1) {
        const ssize_t n = read(peer, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    close(peer);
    return got;
}

TEST_F(BridgeTls, NothingIsSentInTheClear) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    auto bridge = start_bridge({tls_settings(ntohs(address.sin_port), "ca") + "username = hall\n"});
    const std::string sent = first_bytes_sent_to(listener);
    close(listener);
    ASSERT_FALSE(sent.empty()) << bridge->err();
    EXPECT_EQ(static_cast<unsigned char>(sent[0]), 0x16) << "not a TLS handshake record";
    EXPECT_FALSE(holds(sent, "MQTT"));
    EXPECT_FALSE(holds(sent, "hall"));
    EXPECT_FALSE(holds(sent, "tarq-testdev"));
    bridge->send_signal(SIGKILL);
    bridge->wait_exit();
}

} // namespace
