// The messages as a subscriber reads them: JSON, physical units, the
// discovery configs Home Assistant expects.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

#include "bridge_documents.h"
#include "unknown_kind.h"

namespace {

using nlohmann::json;

// Default configuration settled for a fixed id, so the expected topics and unique ids below can be
// written out as literals with 0a1b2c3d4e5f in them.
bridge_settings settings() {
    return settle_bridge_config(bridge_config{}, "0a1b2c3d4e5f");
}

// An identity row as after a query that succeeded, its status 0. The description starts zeroed,
// and the copies below rely on that for their terminating zeros.
identity_row identity(const sensor_kind &kind, const char *pid, const char *fw, const char *sn) {
    identity_row row{kind, 0, {}};
    row.desc.kind = kind.kind;
    // strncpy writes no terminator when the source fills the size it is given. Copying at most one
    // byte less than the field leaves the last, zeroed byte to end the string.
    std::strncpy(row.desc.pid, pid, sizeof row.desc.pid - 1);
    std::strncpy(row.desc.fw_ver, fw, sizeof row.desc.fw_ver - 1);
    // Copied as bytes, since a serial need not be text: TH's below is 5A 31 0C 7E. strlen ends at
    // the first zero byte, so a serial given here can hold none, and it must fit the field, as its
    // length is not checked.
    std::memcpy(row.desc.sn, sn, std::strlen(sn));
    // Set whatever the kind, so that a kind without a status byte has a nonzero one that the info
    // must leave out.
    row.desc.status = 2;
    return row;
}

// Three kinds monitored, but four identity rows: what is published per sensor can come from the
// mask or from the rows, and the tests tell the two apart.
device_facts facts() {
    device_facts f;
    f.version = "SIM 1.0.0";
    f.mask = SENSOR_CO2 | SENSOR_TH | SENSOR_HCHO;
    // The order of the rows is the order of info["sensors"], which the info test reads by
    // position: HCHO 0, CO2 1, TH 2. TH has an empty pid and fw.
    f.identities = {identity(sensor_kinds[0], "HC-S10", "1.4.2", "HC2301A0001"),
                    identity(sensor_kinds[2], "CD-N40", "3.0.5", "CD2211C0093"),
                    identity(sensor_kinds[6], "", "", "\x5A\x31\x0C\x7E")};
    // CO's query failed and CO is not in the mask: the info still lists it, while discovery
    // publishes nothing for it.
    f.identities.push_back({sensor_kinds[3], -20, {}});
    return f;
}

// Every kind monitored: each quantity has a config.
device_facts every_kind() {
    // Only the mask widens. The identity rows stay the four of facts(), so the device block is the
    // same for both.
    device_facts f = facts();
    f.mask = SENSOR_HCHO | SENSOR_PM | SENSOR_CO2 | SENSOR_CO | SENSOR_O3 | SENSOR_TVOC | SENSOR_TH;
    return f;
}

// One quantity's config as the per-entity form publishes it; null when its
// topic is cleared (not published).
json entity_config(bridge_settings s, const device_facts &f, quantity q) {
    // The settings are taken by value, so the form chosen here does not reach the caller's copy.
    s.config.per_entity_discovery = true;
    const std::string topic =
        std::string("homeassistant/sensor/0a1b2c3d4e5f/") + unit_of(q).key + "/config";
    for (const discovery_message &m : discovery_messages(s, f, true)) {
        if (m.topic == topic) {
            return m.payload.empty() ? json() : json::parse(m.payload);
        }
    }
    // A topic missing altogether fails the test even where the caller expects null, which keeps a
    // cleared topic apart from a forgotten one.
    ADD_FAILURE() << "nothing published on " << topic;
    return json();
}

TEST(BridgeDocuments, StateInPhysicalUnitsWithStatusesWhenAsked) {
    reading_round round;
    // The values are integers in each quantity's own step: 4 is 0.04 for HCHO, 2247 is 22.47
    // degrees, -5 is -0.05 % humidity, 7 is 0.007 for TVOC, and CO2's 767 stays whole.
    round.values[static_cast<int>(quantity::hcho)] = 4;
    round.values[static_cast<int>(quantity::co2)] = 767;
    round.statuses[static_cast<int>(quantity::co2)] = 1;
    round.values[static_cast<int>(quantity::temperature)] = 2247;
    round.values[static_cast<int>(quantity::humidity)] = -5;
    round.values[static_cast<int>(quantity::tvoc)] = 7;
    round.time = wall_time(std::chrono::milliseconds(1797397200123));
    // Compared as text, not parsed, so the order of the keys and the form of the numbers are
    // pinned too: 22.47 must not come out with a tail of binary digits. Quantities without a value
    // have no key.
    EXPECT_EQ(state_document(round, true),
              R"({"co2":767,"co2_status":1,"hcho":0.04,"humidity":-0.05,"temperature":22.47,)"
              R"("time":"2026-12-16T05:00:00.123Z","tvoc":0.007})");
    // The round still holds CO2's status byte; the flag alone keeps it out.
    EXPECT_EQ(json::parse(state_document(round, false)).count("co2_status"), 0u);
}

TEST(BridgeDocuments, ErrorAndInfo) {
    // A default wall_time is the clock's epoch, hence the 1970 time expected here.
    const json error = json::parse(error_document(SENSOR_CO, -7, wall_time{}));
    EXPECT_EQ(error,
              json::parse(R"({"kind":"CO","error_code":-7,"time":"1970-01-01T00:00:00.000Z"})"));
    EXPECT_EQ(json::parse(error_document(unknown_kind, -1, wall_time{}))["kind"],
              TARQ_UNKNOWN_KIND_HEX);

    const json info = json::parse(info_document(facts()));
    EXPECT_EQ(info["library_version"], "SIM 1.0.0");
    // The whole object is compared, so the status 2 held in HCHO's row would fail the test if it
    // came through.
    EXPECT_EQ(info["sensors"][0], json::parse(R"({"kind":"HCHO","query_status":0,"pid":"HC-S10",)"
                                              R"("fw":"1.4.2","sn":"HC2301A0001"})"));
    EXPECT_EQ(info["sensors"][1]["status"], 2); // CO2 has a status, HCHO none
    // An empty pid or fw is left out rather than sent as "". TH's serial bytes become eight hex
    // digits, where HCHO's serial is passed on as text.
    EXPECT_EQ(info["sensors"][2], json::parse(R"({"kind":"TH","query_status":0,"sn":"5A310C7E"})"));
    // After a failed query only the kind and the status of the query are given.
    EXPECT_EQ(info["sensors"][3], json::parse(R"({"kind":"CO","query_status":-20})"));
}

TEST(BridgeDocuments, DiscoveryConfigForHomeAssistant) {
    const bridge_settings s = settings();
    EXPECT_TRUE(entity_config(s, facts(), quantity::pm2_5).is_null()) << "PM not monitored";
    json temperature = entity_config(s, facts(), quantity::temperature);
    EXPECT_EQ(temperature["origin"]["name"], "tarq-mqtt");
    EXPECT_FALSE(temperature["origin"]["sw_version"].get<std::string>().empty());
    // The origin's version is only required to be there. With the origin taken out, the rest is
    // compared whole, so an extra or missing member fails.
    temperature.erase("origin");
    // Model and version join what the identity rows have: HC-S10 and CD-N40. TH with its empty
    // fields and CO with its failed query add nothing, not even a comma.
    EXPECT_EQ(temperature, json::parse(R"({
        "unique_id": "0a1b2c3d4e5f_temperature",
        "name": "Temperature",
        "state_topic": "tarq/0a1b2c3d4e5f/state",
        "value_template": "{{ value_json.temperature }}",
        "unit_of_measurement": "\u00b0C",
        "device_class": "temperature",
        "state_class": "measurement",
        "suggested_display_precision": 2,
        "availability_topic": "tarq/0a1b2c3d4e5f/availability",
        "expire_after": 30,
        "device": {"identifiers": ["0a1b2c3d4e5f"], "name": "tarq 0a1b2c3d4e5f",
                   "model": "HC-S10, CD-N40", "sw_version": "1.4.2, 3.0.5"}})"));

    // Every quantity but temperature, whose whole config is compared above.
    const struct {
        quantity q;
        const char *unit;
        const char *device_class; // null: none
    } classes[] = {
        {quantity::hcho, "ppm", nullptr},
        {quantity::pm2_5, "\u00b5g/m\u00b3", "pm25"},
        {quantity::pm10, "\u00b5g/m\u00b3", "pm10"},
        {quantity::co2, "ppm", "carbon_dioxide"},
        {quantity::co, "ppm", "carbon_monoxide"},
        {quantity::o3, "ppm", nullptr},
        {quantity::tvoc, "ppm", "volatile_organic_compounds_parts"},
        {quantity::humidity, "%", "humidity"},
    };
    for (const auto &c : classes) {
        const json config = entity_config(s, every_kind(), c.q);
        EXPECT_EQ(config["unit_of_measurement"], c.unit) << unit_of(c.q).key;
        // For HCHO and O3 the key must be absent; a device_class of null would fail here.
        EXPECT_EQ(config.contains("device_class"), c.device_class != nullptr) << unit_of(c.q).key;
        if (c.device_class != nullptr) {
            EXPECT_EQ(config["device_class"], c.device_class);
        }
        // The template must read the very key the state document writes, so both are tied to the
        // unit's key.
        EXPECT_EQ(config["value_template"],
                  std::string("{{ value_json.") + unit_of(c.q).key + " }}");
    }
}

} // namespace

namespace {

TEST(BridgeDocuments, ASensorThatReportedAnErrorHasItsKeysUnknown) {
    reading_round round;
    round.values[static_cast<int>(quantity::co2)] = 767;
    // Each failed kind covers two quantities, and all four keys are expected as null. HCHO neither
    // reported nor failed, so its key is absent instead.
    round.failed = SENSOR_PM | SENSOR_TH;
    EXPECT_EQ(json::parse(state_document(round, false)),
              json::parse(R"({"co2":767,"pm2_5":null,"pm10":null,"temperature":null,)"
                          R"("humidity":null,"time":"1970-01-01T00:00:00.000Z"})"));
}

TEST(BridgeDocuments, MeasurementsExpireAfterAFewIntervalsNeverUnderThirtySeconds) {
    // Five intervals in whole seconds, rounded up, with 30 as the floor: 1000 ms gives 5 s, raised
    // to 30; 6000 ms gives exactly 30; 6001 ms gives 30.005 s, so 31; 60000 ms gives 300.
    const struct {
        int interval_ms;
        int expire_after;
    } cases[] = {{100, 30}, {1000, 30}, {6000, 30}, {6001, 31}, {60000, 300}};
    for (const auto &c : cases) {
        bridge_settings s = settings();
        s.interval_ms = c.interval_ms;
        EXPECT_EQ(expire_after_seconds(s), c.expire_after) << c.interval_ms;
        for (const quantity_unit &unit : quantity_units) {
            // All kinds are monitored here, since a cleared quantity has no config to read
            // expire_after from.
            EXPECT_EQ(entity_config(s, every_kind(), unit.id)["expire_after"], c.expire_after);
        }
    }
}

TEST(BridgeDocuments, DiagnosticSensorsPerKindForItsLastErrorAndStatusByte) {
    bridge_settings s = settings();
    s.config.per_entity_discovery = true;
    std::vector<std::string> topics;
    json co2_status;
    json co2_error;
    for (const discovery_message &m : discovery_messages(s, facts(), true)) {
        if (m.payload.empty()) {
            continue; // not published: removed
        }
        topics.push_back(m.topic);
        if (m.topic.ends_with("/co2_status/config")) {
            co2_status = json::parse(m.payload);
        }
        if (m.topic.ends_with("/co2_last_error/config")) {
            co2_error = json::parse(m.payload);
        }
    }
    const std::string d = "homeassistant/sensor/0a1b2c3d4e5f/";
    // The order is pinned as well: first the quantities, then each monitored kind's last error and
    // status. Only CO2 of the three has a status byte. CO has an identity row but is not
    // monitored, so it gets nothing.
    EXPECT_EQ(topics,
              (std::vector<std::string>{d + "hcho/config", d + "co2/config",
                                        d + "temperature/config", d + "humidity/config",
                                        d + "hcho_last_error/config", d + "co2_last_error/config",
                                        d + "co2_status/config", d + "th_last_error/config"}));
    EXPECT_EQ(co2_status["entity_category"], "diagnostic");
    EXPECT_EQ(co2_status["unique_id"], "0a1b2c3d4e5f_co2_status");
    EXPECT_EQ(co2_status["state_topic"], "tarq/0a1b2c3d4e5f/state");
    EXPECT_EQ(co2_status["value_template"], "{{ value_json.co2_status }}");
    EXPECT_EQ(co2_error["entity_category"], "diagnostic");
    EXPECT_EQ(co2_error["state_topic"], "tarq/0a1b2c3d4e5f/co2/last_error");
    // The last error has a topic of its own, used twice: the template takes error_code as the
    // sensor's value, and the same document supplies the attributes, such as count and time.
    EXPECT_EQ(co2_error["json_attributes_topic"], "tarq/0a1b2c3d4e5f/co2/last_error");
    EXPECT_EQ(co2_error["value_template"], "{{ value_json.error_code }}");
    EXPECT_EQ(json::parse(last_error_document(-7, 3, wall_time{})),
              json::parse(R"({"error_code":-7,"count":3,"time":"1970-01-01T00:00:00.000Z"})"));
    // Without check_status no status byte is published: no sensor for it.
    for (const discovery_message &m : discovery_messages(s, facts(), false)) {
        // Reads as an implication: if the topic is a status config, its payload must be empty,
        // which clears it.
        EXPECT_TRUE(!m.topic.ends_with("_status/config") || m.payload.empty()) << m.topic;
    }
}

} // namespace

namespace {

// The device form: one config whose components are every entity the
// device may have, those not published given their platform only.
TEST(BridgeDocuments, DeviceDiscoveryWithOriginSerialNameAreaAndRemovedComponents) {
    bridge_config c;
    c.name = "Hall air";
    c.suggested_area = "Hall";
    bridge_settings s = settle_bridge_config(c, "0a1b2c3d4e5f");
    // The device's serial number comes from the settings, not from the identity rows: the config
    // compared whole above has the same rows and no serial_number.
    s.serial_number = "HC2301A0001";
    const std::vector<discovery_message> messages = discovery_messages(s, facts(), true);
    ASSERT_FALSE(messages.empty());
    // The device config must come last, after the empty payloads that clear each per-entity topic.
    const discovery_message &last = messages.back();
    EXPECT_EQ(last.topic, "homeassistant/device/0a1b2c3d4e5f/config");
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        EXPECT_TRUE(messages[i].topic.starts_with("homeassistant/sensor/0a1b2c3d4e5f/"));
        EXPECT_EQ(messages[i].payload, "") << messages[i].topic; // the other form cleared
    }
    const json device = json::parse(last.payload);
    EXPECT_EQ(device["dev"]["identifiers"], json::array({"0a1b2c3d4e5f"}));
    EXPECT_EQ(device["dev"]["name"], "Hall air");
    EXPECT_EQ(device["dev"]["suggested_area"], "Hall");
    EXPECT_EQ(device["dev"]["serial_number"], "HC2301A0001");
    EXPECT_EQ(device["o"]["name"], "tarq-mqtt");
    const json &cmps = device["cmps"];
    // Monitored: HCHO, CO2, TH; the rest removed.
    for (const quantity_unit &unit : quantity_units) {
        SCOPED_TRACE(unit.key);
        // at() throws on a missing key, so a component left out altogether fails the test; one not
        // monitored must still be listed.
        const json &component = cmps.at(unit.key);
        EXPECT_EQ(component["platform"], "sensor");
        if (quantity_monitored(facts(), unit.id)) {
            EXPECT_EQ(component["suggested_display_precision"], unit.decimals);
            EXPECT_EQ(component["unique_id"], std::string("0a1b2c3d4e5f_") + unit.key);
            EXPECT_EQ(component["expire_after"], 30);
        } else {
            // A component with nothing but its platform is how Home Assistant is told to remove
            // that entity from the device.
            EXPECT_EQ(component, json::parse(R"({"platform":"sensor"})"));
        }
    }
    EXPECT_EQ(cmps.at("co2_status")["entity_category"], "diagnostic");
    EXPECT_EQ(cmps.at("co_status"), json::parse(R"({"platform":"sensor"})"));
    EXPECT_EQ(cmps.at("pm_last_error"), json::parse(R"({"platform":"sensor"})"));
    EXPECT_EQ(cmps.at("th_last_error")["state_topic"], "tarq/0a1b2c3d4e5f/th/last_error");
}

// What a module puts in its identity is passed on as UTF-8, each bad
// sequence as U+FFFD, in the info and in Home Assistant's device.
TEST(BridgeDocuments, IdentityBytesThatAreNotUtf8ArePublishedReplaced) {
    device_facts f = facts();
    // B is written \x42 because a hex escape takes every hex digit after it: \xFFB would be one
    // escape, not two characters.
    f.version = "A\xFF\x42";
    // Three kinds of bad sequence: a byte that never occurs in UTF-8, a three-byte character cut
    // off after two bytes, which gives a single U+FFFD, and a lead byte followed by "(", which is
    // kept.
    f.identities[0] = identity(sensor_kinds[0], "A\xFF\x42", "1.\xE2\x82", "A\xC3(");
    bridge_settings s = settings();
    s.serial_number = "A\xC3(";
    const json info = json::parse(info_document(f));
    EXPECT_EQ(info["library_version"], "A\uFFFDB");
    EXPECT_EQ(info["sensors"][0],
              json::parse(R"({"kind":"HCHO","query_status":0,)"
                          R"("pid":"A\ufffdB","fw":"1.\ufffd","sn":"A\ufffd("})"));
    const json device = entity_config(s, f, quantity::co2).at("device");
    // The replacement stays within its own part: the other module's pid and version follow
    // unharmed in the joined text.
    EXPECT_EQ(device["model"], "A\uFFFDB, CD-N40");
    EXPECT_EQ(device["sw_version"], "1.\uFFFD, 3.0.5");
    EXPECT_EQ(device["serial_number"], "A\uFFFD(");
}

} // namespace

namespace {

// The Air Quality Index in the state: every pollutant of the monitored
// kinds there, null until it has an index, and the overall with it.
TEST(BridgeDocuments, TheStateCarriesEachMonitoredPollutantsIndexNullUntilItHasOne) {
    reading_round round;
    round.values[static_cast<int>(quantity::co)] = 45;
    aqi_averages averages;
    averages.add(quantity::co, 0, 45); // 4.5 ppm: the first hour of an 8-hour mean
    const aqi_values none{};
    const aqi_values co = averages.values(0);
    // 4.5 ppm is the lowest concentration of the Moderate band, whose index starts at 51. One hour
    // of the eight is there, so the index is provisional.
    const json co_index = json::parse(R"({"index":51,"concentration":4.5,"unit":"ppm",)"
                                      R"("averaging":"8 h mean","hours":1,"provisional":true,)"
                                      R"("category":"Moderate","colour":"#FFFF00"})");
    // The overall names the pollutant it was taken from and has no concentration, unit or
    // averaging of its own.
    const json co_overall = json::parse(R"({"index":51,"pollutant":"co","hours":1,)"
                                        R"("provisional":true,"category":"Moderate",)"
                                        R"("colour":"#FFFF00"})");
    const struct {
        const char *name;
        uint32_t kinds;
        // A reference: none and co are declared before the table and outlive it.
        const aqi_values &aqi;
        json expected; // the state's "aqi"; null: none
    } cases[] = {
        {"no pollutant with an index", SENSOR_CO2 | SENSOR_TH, none, json()},
        {"before any index", SENSOR_CO | SENSOR_PM, none,
         json::parse(R"({"pm2_5":null,"pm10":null,"co":null,"overall":null})")},
        {"CO's first hour", SENSOR_CO, co, json{{"co", co_index}, {"overall", co_overall}}},
        {"CO's, PM not read yet", SENSOR_CO | SENSOR_PM, co,
         json{{"pm2_5", nullptr}, {"pm10", nullptr}, {"co", co_index}, {"overall", co_overall}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const json state = json::parse(full_state_document(round, c.kinds, false, c.aqi));
        // True in every case, also where CO is not among the kinds: the round's values decide the
        // measurement keys, the kinds only what "aqi" holds.
        EXPECT_EQ(state["co"], 4.5);
        if (c.expected.is_null()) {
            // With no pollutant monitored the key is absent, which is not the same as the nulls of
            // a pollutant still waiting for its index.
            EXPECT_FALSE(state.contains("aqi"));
        } else {
            EXPECT_EQ(state.at("aqi"), c.expected);
        }
    }
}

// One sensor of device class aqi per monitored pollutant and the overall,
// each reading its object's index and carrying the rest as attributes, in
// either discovery form; those of pollutants not monitored removed.
TEST(BridgeDocuments, AnAqiSensorPerMonitoredPollutantAndTheOverallInBothForms) {
    device_facts f = facts();
    // Adds PM2.5, PM10 and ozone. CO stays unmonitored, as the one whose sensor must be removed.
    f.mask |= SENSOR_PM | SENSOR_O3;
    const struct {
        const char *object;
        const char *name; // null: removed
    } expected[] = {
        {"aqi_pm2_5", "PM2.5 AQI"}, {"aqi_pm10", "PM10 AQI"}, {"aqi_o3", "Ozone AQI"},
        {"aqi_co", nullptr},        {"aqi_overall", "AQI"},
    };
    for (const bool per_entity : {false, true}) {
        SCOPED_TRACE(per_entity ? "per-entity form" : "device form");
        bridge_settings s = settings();
        s.config.per_entity_discovery = per_entity;
        // Both forms are brought to the same map, so that one table of expectations serves for
        // either.
        std::map<std::string, json> configs; // by object id; null: removed
        for (const discovery_message &m : discovery_messages(s, f, false)) {
            const json payload = m.payload.empty() ? json() : json::parse(m.payload);
            const std::string prefix = "homeassistant/sensor/0a1b2c3d4e5f/";
            if (per_entity && m.topic.starts_with(prefix)) {
                // 7 is the length of "/config": what is left between the prefix and that ending is
                // the object id, such as aqi_o3.
                configs[m.topic.substr(prefix.size(), m.topic.size() - prefix.size() - 7)] =
                    payload;
            } else if (!per_entity && payload.contains("cmps")) {
                for (const auto &[id, component] : payload.at("cmps").items()) {
                    // A component of one member has only its platform, a removal; it is stored as
                    // null, like a cleared topic of the per-entity form.
                    configs[id] = component.size() == 1 ? json() : component;
                }
            }
        }
        for (const auto &e : expected) {
            SCOPED_TRACE(e.object);
            // Must come before the lookup: operator[] on a map inserts a null for a missing id,
            // which would then pass as removed.
            ASSERT_EQ(configs.count(e.object), 1u);
            const json &config = configs[e.object];
            if (e.name == nullptr) {
                EXPECT_TRUE(config.is_null());
                continue;
            }
            // Drops the leading "aqi_": aqi_pm2_5 reads value_json.aqi.pm2_5, and aqi_overall
            // reads value_json.aqi.overall.
            const std::string member = std::string(e.object).substr(4);
            const std::string path = "value_json.aqi." + member;
            EXPECT_EQ(config["name"], e.name);
            EXPECT_EQ(config["unique_id"], std::string("0a1b2c3d4e5f_") + e.object);
            EXPECT_EQ(config["device_class"], "aqi");
            EXPECT_EQ(config["state_class"], "measurement");
            EXPECT_FALSE(config.contains("unit_of_measurement"));
            EXPECT_EQ(config["state_topic"], "tarq/0a1b2c3d4e5f/state");
            // The object is null until there is an index, so the template tests it before it reads
            // .index and gives none otherwise.
            EXPECT_EQ(config["value_template"],
                      "{{ " + path + ".index if " + path + " else none }}");
            EXPECT_EQ(config["json_attributes_topic"], "tarq/0a1b2c3d4e5f/state");
            // "or {}" turns a null object into an empty one, so the attributes are a JSON object
            // also before the first index.
            EXPECT_EQ(config["json_attributes_template"], "{{ (" + path + " or {}) | tojson }}");
            EXPECT_EQ(config["availability_topic"], "tarq/0a1b2c3d4e5f/availability");
            EXPECT_EQ(config["expire_after"], 30);
        }
    }
}

} // namespace
