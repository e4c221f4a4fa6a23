// From callbacks to messages, with the broker there and gone: only the
// latest state waits, everything else dropped is counted and said.
#include <gtest/gtest.h>

#include <tuple>

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "bridge_documents.h"
#include "device_id.h"
#include "json_path.h"
#include "reading_bridge.h"

namespace {

using mqtt_test::holds_path;
using nlohmann::json;

struct message {
    std::string topic;
    std::string payload;
    bool retain;
};

struct fake_broker {
    bool up = true;
    std::vector<message> sent;
    publish_fn publisher() {
        return [this](const std::string &topic, const std::string &payload, bool retain) {
            if (up) {
                sent.push_back({topic, payload, retain});
            }
            return up;
        };
    }
    std::vector<std::string> topics() const {
        std::vector<std::string> t;
        for (const message &m : sent) {
            t.push_back(m.topic);
        }
        return t;
    }
};

struct hcho_reading {
    uint8_t bytes[2];
    SensorReading reading;
    explicit hcho_reading(uint8_t value) : bytes{0, value}, reading{bytes, 2, nullptr, 0, 0} {}
};

device_facts two_kinds() {
    device_facts facts;
    facts.version = "SIM 1.0.0";
    facts.mask = SENSOR_HCHO | SENSOR_CO;
    SensorDesc hcho{};
    std::strcpy(hcho.sn, "HC1");
    facts.identities = {{sensor_kinds[0], 0, hcho}, {sensor_kinds[3], -20, {}}};
    return facts;
}

class ReadingBridge : public testing::Test {
protected:
    void SetUp() override { bridge.configure(settings, two_kinds(), false, broker.publisher()); }
    // One round: HCHO with the value, then CO's error.
    void round(uint8_t value) {
        hcho_reading r(value);
        bridge.on_callback(0, SENSOR_HCHO, &r.reading, wall_time{});
        bridge.on_callback(-7, SENSOR_CO, nullptr, wall_time{});
    }
    double last_hcho() const {
        for (auto m = broker.sent.rbegin(); m != broker.sent.rend(); ++m) {
            if (m->topic == "tarq/dev/state") {
                return json::parse(m->payload)["hcho"];
            }
        }
        return -1;
    }

    bridge_settings settings = settle_bridge_config(bridge_config{}, "dev");
    fake_broker broker;
    reading_bridge bridge;
};

// The broker's side of a connect: the retained discovery it held under the
// bridge's subscriptions, then the availability the bridge has just left.
void answer_connect(reading_bridge &bridge, const std::vector<message> &held) {
    for (const message &m : held) {
        bridge.on_message(m.topic, m.payload, true);
    }
    bridge.on_message("tarq/dev/availability", "online", true);
}

TEST_F(ReadingBridge, ConnectPublishesTheRetainedSetForMonitoredQuantities) {
    bridge_settings per_entity = settings;
    per_entity.config.per_entity_discovery = true;
    bridge.configure(per_entity, two_kinds(), false, broker.publisher());
    EXPECT_EQ(bridge.on_connected(), "");
    EXPECT_EQ(broker.topics(),
              (std::vector<std::string>{"tarq/dev/info", "tarq/dev/availability"}));
    EXPECT_EQ(broker.sent.back().payload, "online");
    // A broker that held nothing: no removal, nothing cleared.
    answer_connect(bridge, {});
    EXPECT_EQ(broker.topics(), (std::vector<std::string>{
                                   "tarq/dev/info",
                                   "tarq/dev/availability",
                                   "homeassistant/sensor/dev/hcho/config",
                                   "homeassistant/sensor/dev/co/config",
                                   "homeassistant/sensor/dev/aqi_co/config",
                                   "homeassistant/sensor/dev/aqi_overall/config",
                                   "homeassistant/sensor/dev/hcho_last_error/config",
                                   "homeassistant/sensor/dev/co_last_error/config",
                               }));
    for (const message &m : broker.sent) {
        EXPECT_TRUE(m.retain) << m.topic;
        EXPECT_FALSE(m.payload.empty()) << m.topic;
    }
}

TEST_F(ReadingBridge, WithoutDiscoveryOnlyInfoAndAvailability) {
    bridge_settings quiet = settings;
    quiet.config.discovery = false;
    bridge.configure(quiet, two_kinds(), false, broker.publisher());
    bridge.on_connected();
    EXPECT_EQ(broker.topics(),
              (std::vector<std::string>{"tarq/dev/info", "tarq/dev/availability"}));
}

TEST_F(ReadingBridge, RoundsAndErrorsFlowWhileConnected) {
    round(4);
    round(5);
    EXPECT_EQ(broker.topics(), (std::vector<std::string>{
                                   "tarq/dev/error", "tarq/dev/co/last_error", "tarq/dev/state",
                                   "tarq/dev/error", "tarq/dev/co/last_error", "tarq/dev/state"}));
    EXPECT_EQ(last_hcho(), 0.05);
    EXPECT_FALSE(broker.sent[2].retain);
    // CO's error: its key unknown in the round, its last error counted.
    EXPECT_EQ(json::parse(broker.sent[2].payload)["co"], nullptr);
    EXPECT_TRUE(broker.sent[4].retain);
    EXPECT_EQ(json::parse(broker.sent[4].payload)["error_code"], -7);
    EXPECT_EQ(json::parse(broker.sent[4].payload)["count"], 2);
}

TEST_F(ReadingBridge, WhileDisconnectedOnlyTheLatestStateWaits) {
    broker.up = false;
    round(4);
    round(5);
    round(6);
    broker.up = true;
    EXPECT_EQ(bridge.on_connected(), "2 rounds and 3 error reports dropped while disconnected");
    EXPECT_EQ(broker.sent.back().topic, "tarq/dev/state");
    EXPECT_EQ(last_hcho(), 0.06);
    // Counted once: the next connect has nothing to say.
    broker.sent.clear();
    EXPECT_EQ(bridge.on_connected(), "");
    // No state waited this time.
    EXPECT_EQ(broker.topics(),
              (std::vector<std::string>{"tarq/dev/info", "tarq/dev/availability"}));
}

TEST_F(ReadingBridge, CallbacksBeforeConfigureAreLeftOut) {
    reading_bridge fresh;
    hcho_reading r(4);
    fresh.on_callback(0, SENSOR_HCHO, &r.reading, wall_time{}); // nowhere to go yet
    fresh.configure(settings, two_kinds(), false, broker.publisher());
    fresh.on_callback(-7, SENSOR_CO, nullptr, wall_time{});
    EXPECT_EQ(broker.topics(),
              (std::vector<std::string>{"tarq/dev/error", "tarq/dev/co/last_error"}));
}

TEST_F(ReadingBridge, NoReadingForSeveralIntervalsMarksTheDeviceUnavailableUntilOneComes) {
    const wall_time start{std::chrono::seconds(1000)};
    bridge.configure(settings, two_kinds(), false, broker.publisher(), start);
    const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
    EXPECT_EQ(bridge.check_for_data(at(4999)), ""); // the limit: 5 s at one reading a second
    EXPECT_TRUE(broker.sent.empty());
    EXPECT_EQ(bridge.check_for_data(at(5000)),
              "no reading from the device for 5 s: marked unavailable");
    EXPECT_EQ(bridge.check_for_data(at(6000)), "");       // said once
    bridge.on_callback(-7, SENSOR_CO, nullptr, at(6100)); // an error is no reading
    EXPECT_EQ(bridge.check_for_data(at(6200)), "");
    EXPECT_EQ(bridge.on_connected(), "");
    EXPECT_EQ(broker.sent.back().payload, "offline"); // a reconnect does not say online
    hcho_reading r(4);
    bridge.on_callback(0, SENSOR_HCHO, &r.reading, at(7000));
    EXPECT_EQ(bridge.check_for_data(at(7100)), "readings resumed: marked available");
    EXPECT_EQ(broker.sent.back().topic, "tarq/dev/availability");
    EXPECT_EQ(broker.sent.back().payload, "online");
}

TEST_F(ReadingBridge, HomeAssistantOnlineAgainGetsTheDiscoveryAgain) {
    const std::string status = home_assistant_status_topic(settings);
    bridge.on_message(status, "offline", false);
    EXPECT_TRUE(broker.sent.empty());
    bridge.on_message(status, "online", false);
    ASSERT_FALSE(broker.sent.empty());
    EXPECT_EQ(broker.sent.back().topic, "tarq/dev/availability");
    const auto device_config =
        std::find_if(broker.sent.begin(), broker.sent.end(),
                     [](const message &m) { return m.topic == "homeassistant/device/dev/config"; });
    ASSERT_NE(device_config, broker.sent.end());
    EXPECT_TRUE(device_config->retain);
    // The topics --remove clears hold everything connect published.
    const std::vector<std::string> owned = owned_retained_topics(settings);
    EXPECT_EQ(owned.back(), "tarq/dev/availability");
    broker.sent.clear();
    bridge.on_connected();
    for (const message &m : broker.sent) {
        EXPECT_NE(std::find(owned.begin(), owned.end(), m.topic), owned.end()) << m.topic;
    }
}

// HCHO every second; CO, with its status byte, only in the first two.
TEST_F(ReadingBridge, AKindThatMissesItsRoundsIsSentUnknownAndSaidOnce) {
    const wall_time start{std::chrono::seconds(1000)};
    bridge.configure(settings, two_kinds(), true, broker.publisher(), start);
    const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
    const auto states = [&] {
        std::vector<json> found;
        for (const message &m : broker.sent) {
            if (m.topic == "tarq/dev/state") {
                found.push_back(json::parse(m.payload));
            }
        }
        return found;
    };
    std::vector<std::string> notes;
    const auto second = [&](int s, bool with_co) {
        hcho_reading h(static_cast<uint8_t>(s)), co(7);
        for (const std::string &n : bridge.on_callback(0, SENSOR_HCHO, &h.reading, at(s * 1000))) {
            notes.push_back(n);
        }
        if (with_co) {
            for (const std::string &n :
                 bridge.on_callback(0, SENSOR_CO, &co.reading, at(s * 1000 + 10))) {
                notes.push_back(n);
            }
        }
    };
    second(1, true);
    second(2, true);
    ASSERT_EQ(states().size(), 2u);
    // CO's last report at 2.01 s: three intervals and five seconds later,
    // at the report of 8 s, it has missed its rounds.
    for (int s = 3; s <= 7; ++s) {
        second(s, false);
    }
    EXPECT_TRUE(notes.empty());
    const std::size_t before = states().size();
    second(8, false);
    EXPECT_EQ(notes,
              (std::vector<std::string>{"no report from CO for 5 s: its values sent as unknown"}));
    // The round CO held up goes out at once, and from then on each round as
    // its last awaited report comes: one state for each HCHO reading.
    ASSERT_EQ(states().size(), before + 2);
    for (int s = 9; s <= 12; ++s) {
        second(s, false);
        ASSERT_EQ(states().size(), before + 2 + static_cast<std::size_t>(s - 8));
    }
    const std::vector<json> sent = states();
    for (std::size_t i = before; i < sent.size(); ++i) {
        SCOPED_TRACE(sent[i].dump());
        EXPECT_DOUBLE_EQ(sent[i].at("hcho").get<double>(),
                         static_cast<double>(i - before + 7) / 100);
        EXPECT_EQ(sent[i].at("co"), nullptr);
        ASSERT_TRUE(sent[i].contains("co_status"));
        EXPECT_EQ(sent[i].at("co_status"), nullptr);
    }
    EXPECT_EQ(notes.size(), 1u); // said once
    second(13, true);
    EXPECT_EQ(notes.back(), "CO reports again");
    second(14, true);
    EXPECT_EQ(states().back().at("co"), 0.7);
    EXPECT_EQ(states().back().at("co_status"), 0);
    EXPECT_EQ(notes.size(), 2u);
}

// The whole device away (a remote device's server restarting): the
// watchdog's business. When it is back, no kind has missed its rounds, and
// the first round is whole, not the first kind to report alone.
TEST_F(ReadingBridge, ADeviceBackAfterAnOutageSendsWholeRounds) {
    const wall_time start{std::chrono::seconds(1000)};
    bridge.configure(settings, two_kinds(), true, broker.publisher(), start);
    const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
    std::vector<std::string> notes;
    const auto second = [&](int s) {
        hcho_reading h(static_cast<uint8_t>(s)), co(7);
        for (const auto &[kind, reading, ms] : {std::tuple{SENSOR_HCHO, &h.reading, s * 1000},
                                                {SENSOR_CO, &co.reading, s * 1000 + 10}}) {
            for (const std::string &n : bridge.on_callback(0, kind, reading, at(ms))) {
                notes.push_back(n);
            }
        }
    };
    second(1);
    second(2);
    second(30); // 28 s without a callback of any kind
    second(31);
    EXPECT_TRUE(notes.empty()) << notes.front();
    std::vector<json> states;
    for (const message &m : broker.sent) {
        if (m.topic == "tarq/dev/state") {
            states.push_back(json::parse(m.payload));
        }
    }
    ASSERT_EQ(states.size(), 4u);
    for (const json &state : states) {
        EXPECT_EQ(state.at("co"), 0.7) << state.dump();
    }
}

// The state keys the discovery configs' templates read from the state topic.
std::set<std::string> keys_read_from_state(const std::vector<discovery_message> &messages) {
    std::set<std::string> keys;
    // A path into the state: "co", "aqi.co.index".
    const std::regex read(R"(value_json\.([\w.]+))");
    const auto add = [&](const json &config) {
        if (config.value("state_topic", "") != "tarq/dev/state") {
            return;
        }
        const std::string t = config.at("value_template");
        for (auto m = std::sregex_iterator(t.begin(), t.end(), read); m != std::sregex_iterator();
             ++m) {
            keys.insert((*m)[1]);
        }
    };
    for (const discovery_message &m : messages) {
        if (m.payload.empty()) {
            continue;
        }
        const json config = json::parse(m.payload);
        if (config.contains("cmps")) {
            for (const auto &[id, component] : config.at("cmps").items()) {
                add(component);
            }
        } else {
            add(config);
        }
    }
    return keys;
}

struct keys_case {
    const char *name;
    bool per_entity;
    bool check_status;
    std::size_t keys; // hcho, co, (with check_status) co_status, and the AQI's paths
};

TEST_F(ReadingBridge, EveryKeyADiscoveryConfigReadsIsInEveryState) {
    const keys_case cases[] = {
        {"device form", false, false, 6},
        {"device form, status bytes", false, true, 7},
        {"entity form, status bytes", true, true, 7},
    };
    for (const keys_case &c : cases) {
        SCOPED_TRACE(c.name);
        bridge_settings form = settings;
        form.config.per_entity_discovery = c.per_entity;
        fake_broker sent;
        reading_bridge b;
        b.configure(form, two_kinds(), c.check_status, sent.publisher());
        const std::set<std::string> keys =
            keys_read_from_state(discovery_messages(form, two_kinds(), c.check_status));
        ASSERT_EQ(keys.size(), c.keys);
        hcho_reading hcho(4), co(7);
        SensorReading short_hcho{hcho.bytes, 1, nullptr, 0, 0}; // HCHO needs two bytes
        b.on_callback(0, SENSOR_HCHO, &hcho.reading, wall_time{});
        b.on_callback(0, SENSOR_CO, &co.reading, wall_time{}); // every value
        b.on_callback(0, SENSOR_HCHO, &hcho.reading, wall_time{});
        b.on_callback(-7, SENSOR_CO, nullptr, wall_time{}); // CO's error
        b.on_callback(0, SENSOR_CO, &co.reading, wall_time{});
        b.on_callback(0, SENSOR_HCHO, &short_hcho, wall_time{}); // HCHO not decoded
        std::size_t states = 0;
        for (const message &m : sent.sent) {
            if (m.topic != "tarq/dev/state") {
                continue;
            }
            ++states;
            const json state = json::parse(m.payload);
            for (const std::string &key : keys) {
                EXPECT_TRUE(holds_path(state, key)) << key << " missing from " << m.payload;
            }
        }
        EXPECT_EQ(states, 3u);
    }
}

// A discovery message in a word: "<topic> migrate", "<topic> clear",
// "<topic> config", or for the device config "<topic> config" with the
// components given their platform alone after "removing".
std::string in_a_word(const message &m) {
    const std::string topic = m.topic.substr(std::string("homeassistant/").size());
    if (m.payload.empty()) {
        return topic + " clear" + (m.retain ? "" : " (not retained)");
    }
    const json config = json::parse(m.payload);
    if (config.contains("migrate_discovery")) {
        return topic + std::string(" migrate") + (m.retain ? " (retained)" : "");
    }
    std::string removing;
    if (config.contains("cmps")) {
        for (const auto &[id, component] : config["cmps"].items()) {
            if (component.size() == 1) {
                removing += (removing.empty() ? " removing " : ",") + id;
            }
        }
    }
    return topic + " config" + removing + (m.retain ? "" : " (not retained)");
}

std::string device_config(const std::string &components) {
    return json{{"dev", {{"identifiers", {"dev"}}}}, {"cmps", json::parse(components)}}.dump();
}

struct held_case {
    const char *name;
    bool per_entity;
    std::vector<message> held; // retained on the broker at the connect
    std::vector<std::string> sent;
};

// HCHO and CO monitored: hcho, co, CO's and the overall Air Quality Index,
// hcho_last_error and co_last_error are published, nothing else.
TEST_F(ReadingBridge, TheDiscoveryFollowsWhatTheBrokerHolds) {
    const std::string hcho = "homeassistant/sensor/dev/hcho/config";
    const std::string pm = "homeassistant/sensor/dev/pm2_5/config";
    const std::string device = "homeassistant/device/dev/config";
    const std::string pm_and_co2_live_o3_removed =
        R"({"pm2_5":{"platform":"sensor","unique_id":"dev_pm2_5"},)"
        R"("co2":{"p":"sensor","unique_id":"dev_co2"},"o3":{"platform":"sensor"}})";
    const held_case cases[] = {
        {"device form, nothing held", false, {}, {"device/dev/config config"}},
        {"device form, the same config held: no removal again",
         false,
         {{device,
           device_config(R"({"hcho":{"platform":"sensor","unique_id":"dev_hcho"},)"
                         R"("pm10":{"platform":"sensor"}})"),
           true}},
         {"device/dev/config config"}},
        {"device form, a config with sensors no longer monitored: removed once, then left out",
         false,
         {{device, device_config(pm_and_co2_live_o3_removed), true}},
         {"device/dev/config config removing co2,pm2_5", "device/dev/config config"}},
        {"device form after the entity form: the entities migrated, then cleared; one no "
         "longer monitored only cleared, which removes it",
         false,
         {{hcho, R"({"unique_id":"dev_hcho"})", true}, {pm, R"({"unique_id":"dev_pm2_5"})", true}},
         {"sensor/dev/hcho/config migrate", "device/dev/config config",
          "sensor/dev/hcho/config clear", "sensor/dev/pm2_5/config clear"}},
        {"device form, a migration or an empty config held is nothing held",
         false,
         {{hcho, R"({"migrate_discovery":true})", true}, {pm, "", true}},
         {"device/dev/config config"}},
        {"entity form, nothing held",
         true,
         {},
         {"sensor/dev/hcho/config config", "sensor/dev/co/config config",
          "sensor/dev/aqi_co/config config", "sensor/dev/aqi_overall/config config",
          "sensor/dev/hcho_last_error/config config", "sensor/dev/co_last_error/config config"}},
        {"entity form, a config held for a sensor no longer monitored: cleared",
         true,
         {{pm, R"({"unique_id":"dev_pm2_5"})", true}},
         {"sensor/dev/hcho/config config", "sensor/dev/pm2_5/config clear",
          "sensor/dev/co/config config", "sensor/dev/aqi_co/config config",
          "sensor/dev/aqi_overall/config config", "sensor/dev/hcho_last_error/config config",
          "sensor/dev/co_last_error/config config"}},
        {"entity form after the device form: removed there, migrated, then cleared",
         true,
         {{device, device_config(pm_and_co2_live_o3_removed), true}},
         {"device/dev/config config removing co2,pm2_5", "device/dev/config migrate",
          "sensor/dev/hcho/config config", "sensor/dev/co/config config",
          "sensor/dev/aqi_co/config config", "sensor/dev/aqi_overall/config config",
          "sensor/dev/hcho_last_error/config config", "sensor/dev/co_last_error/config config",
          "device/dev/config clear"}},
    };
    for (const held_case &c : cases) {
        SCOPED_TRACE(c.name);
        bridge_settings form = settings;
        form.config.per_entity_discovery = c.per_entity;
        fake_broker to;
        reading_bridge b;
        b.configure(form, two_kinds(), false, to.publisher());
        b.on_connected();
        to.sent.clear(); // info and availability
        answer_connect(b, c.held);
        std::vector<std::string> sent;
        for (const message &m : to.sent) {
            sent.push_back(in_a_word(m));
        }
        EXPECT_EQ(sent, c.sent);
        // What the broker sends on once the reading is over is not read again.
        to.sent.clear();
        answer_connect(b, c.held);
        EXPECT_TRUE(to.sent.empty());
    }
}

TEST_F(ReadingBridge, ABrokerWhoseDiscoveryCannotBeReadGetsEveryRemovalInTime) {
    const wall_time start{std::chrono::seconds(1000)};
    bridge.configure(settings, two_kinds(), false, broker.publisher(), start);
    const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
    hcho_reading r(4);
    bridge.on_callback(0, SENSOR_HCHO, &r.reading, at(0)); // readings come: nothing else said
    bridge.on_connected(at(0));
    broker.sent.clear();
    EXPECT_EQ(bridge.check_for_data(at(2999)), "");
    EXPECT_TRUE(broker.sent.empty());
    EXPECT_EQ(bridge.check_for_data(at(3000)), "");
    std::vector<std::string> sent;
    for (const message &m : broker.sent) {
        sent.push_back(in_a_word(m));
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "device/dev/config config removing aqi_o3,aqi_pm10,aqi_pm2_5,"
                           "co2,co2_last_error,co2_status,"
                           "co_status,humidity,o3,o3_last_error,o3_status,pm10,pm2_5,"
                           "pm_last_error,temperature,th_last_error,tvoc,tvoc_last_error,"
                           "tvoc_status");
    EXPECT_EQ(sent.front(), "sensor/dev/hcho/config clear");
    // The answer, late, changes nothing.
    broker.sent.clear();
    answer_connect(bridge, {});
    EXPECT_TRUE(broker.sent.empty());
}

// The watchdog sleeps until the bridge has something to look at: with a
// reading every second, the moment the latest would go stale (5 s on), not
// every 200 ms (300 wakes a minute, each a few dozen microseconds of a
// bridge that otherwise works once a second).
TEST_F(ReadingBridge, TheWatchdogWakesWhenAReadingCanGoStaleNotEveryMoment) {
    const wall_time start{std::chrono::seconds(1000)};
    bridge.configure(settings, two_kinds(), false, broker.publisher(), start);
    const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
    hcho_reading r(4);
    EXPECT_EQ(bridge.next_check(at(0)), at(5000)); // from the configure
    bridge.on_callback(0, SENSOR_HCHO, &r.reading, at(1000));
    EXPECT_EQ(bridge.next_check(at(1000)), at(6000));
    bridge.on_callback(-7, SENSOR_CO, nullptr, at(1500)); // an error is no reading
    EXPECT_EQ(bridge.next_check(at(1500)), at(6000));
    // The wait for the broker's discovery ends first.
    bridge.on_connected(at(2000));
    EXPECT_EQ(bridge.next_check(at(2000)), at(5000));
    answer_connect(bridge, {});
    EXPECT_EQ(bridge.next_check(at(2000)), at(6000));
    // Without data, looked at often: any reading ends it.
    EXPECT_NE(bridge.check_for_data(at(6000)), "");
    EXPECT_EQ(bridge.next_check(at(6000)), at(6000) + reading_bridge::resume_poll);

    // A minute of readings, one a second, watched as the program does.
    reading_bridge watched;
    watched.configure(settings, two_kinds(), false, broker.publisher(), start);
    int wakes = 0;
    wall_time wake = start;
    for (int ms = 0; ms <= 60000; ms += 1000) {
        while (wake <= at(ms)) {
            ++wakes;
            EXPECT_EQ(watched.check_for_data(wake), "") << "at " << ms << " ms";
            wake = std::max(watched.next_check(wake), wake + reading_bridge::resume_poll);
        }
        watched.on_callback(0, SENSOR_HCHO, &r.reading, at(ms));
    }
    EXPECT_LE(wakes, 16); // about every 4 s: the reading before each wake, 5 s on
}

// The index rests on the hours since the bridge was configured: CO's
// 8-hour mean is provisional with each hour it has, final at the eighth.
TEST_F(ReadingBridge, TheStateCarriesTheAqiProvisionalUntilItsHoursAreKept) {
    const wall_time start{std::chrono::hours(1000)};
    bridge.configure(settings, two_kinds(), false, broker.publisher(), start);
    // A round every hour; CO's index as each round is published.
    const struct {
        int hour;   // since the start
        uint8_t co; // 0.1 ppm
        int index;
        int hours;
        bool provisional;
    } rounds[] =
        {
            {0, 45, 51, 1, true},  {1, 45, 51, 2, true},  {2, 45, 51, 3, true},
            {3, 45, 51, 4, true},  {4, 45, 51, 5, true},  {5, 45, 51, 6, true},
            {6, 45, 51, 7, true},  {7, 45, 51, 8, false}, {8, 45, 51, 8, false},
            {9, 95, 57, 8, false}, // (4.5 * 7 + 9.5) / 8 = 5.125, read as 5.1 ppm
        };
    for (const auto &r : rounds) {
        SCOPED_TRACE(r.hour);
        const wall_time at = start + std::chrono::hours(r.hour) + std::chrono::minutes(30);
        hcho_reading hcho(4), co(r.co);
        bridge.on_callback(0, SENSOR_HCHO, &hcho.reading, at);
        bridge.on_callback(0, SENSOR_CO, &co.reading, at);
        const json aqi = json::parse(broker.sent.back().payload).at("aqi");
        EXPECT_EQ(aqi.at("co").at("index"), r.index);
        EXPECT_EQ(aqi.at("co").at("hours"), r.hours);
        EXPECT_EQ(aqi.at("co").at("provisional"), r.provisional);
        EXPECT_EQ(aqi.at("overall").at("pollutant"), "co");
        EXPECT_EQ(aqi.at("overall").at("index"), r.index);
        EXPECT_EQ(aqi.at("overall").at("provisional"), r.provisional);
    }
}

TEST(DeviceId, StableFromTheSerialsAndChangesWithThem) {
    const device_facts facts = two_kinds();
    const std::string id = derive_device_id(facts);
    EXPECT_EQ(id, derive_device_id(two_kinds()));
    EXPECT_EQ(id.size(), 12u);
    EXPECT_TRUE(valid_device_id(id)) << id;

    device_facts other = two_kinds();
    other.identities[0].desc.sn[2] = '2';
    EXPECT_NE(derive_device_id(other), id);

    device_facts none = two_kinds();
    none.identities[0].status = -20; // no serial read at all
    EXPECT_EQ(derive_device_id(none), "");
}

} // namespace
