// What tarq-mqtt publishes beside the core's documents (documents.h): the
// topics and the discovery configs.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "aqi_averages.h"
#include "bridge_config.h"
#include "device_session.h"
#include "documents.h"
#include "reading_round.h"

// Topics under the prefix.
std::string state_topic(const bridge_settings &settings);
std::string error_topic(const bridge_settings &settings);
std::string info_topic(const bridge_settings &settings);
std::string availability_topic(const bridge_settings &settings);

// A round's state (state_json) with every key a discovery config of the
// given kinds reads: those the round holds no value for as null (the value,
// and its status with check_status), so that no template finds one missing.
std::string full_state_document(const reading_round &round, uint32_t unknown_kinds,
                                bool check_status);

// Each pollutant's Air Quality Index, in aqi_scales() order.
using aqi_values = std::array<std::optional<aqi_value>, aqi_pollutant_count>;

// The same with the Air Quality Index under "aqi" (as aqi_json has it):
// each pollutant of the given kinds null until it has an index, and the
// overall null until any has; no "aqi" when none of those kinds measures a
// pollutant with an index.
std::string full_state_document(const reading_round &round, uint32_t unknown_kinds,
                                bool check_status, const aqi_values &aqi);

// A kind's name in topics and ids: "co2", "th".
std::string kind_key(const sensor_kind &kind);

// Retained per monitored kind: its latest error report and how many it
// sent since the start.
std::string last_error_topic(const bridge_settings &settings, const sensor_kind &kind);
std::string last_error_document(int32_t error_code, int64_t count, wall_time time);

// Every discovery message of the device, retained: a sensor per quantity
// of a monitored kind, and per monitored kind the diagnostic sensors of
// its last error and (with check_status, for the kinds that have one) its
// status byte. In the device form, one config holds them all as
// components, each one not published given as its platform alone (which
// removes it), and every per-entity topic is cleared; in the per-entity
// form, one config each, an empty one for each not published, and the
// device config cleared. For a broker whose holdings are not known.
struct discovery_message {
    std::string topic;
    std::string payload;
    bool retain = true;
};
std::vector<discovery_message> discovery_messages(const bridge_settings &settings,
                                                  const device_facts &facts, bool check_status);

// What the broker holds, retained, under the device's discovery topics, as
// read once connected before anything is published there: a removal entry
// is needed only for what it holds, and a change of form moves the
// entities over (Home Assistant's migrate_discovery) rather than deleting
// and creating them again.
struct held_discovery {
    bool device_config = false;              // a config on the device topic
    std::set<std::string> device_components; // its components that are more than a platform
    std::set<std::string> entity_objects;    // per-entity topics that hold a config
};

// The topic filters whose retained messages are the device's discovery.
std::vector<std::string> discovery_topic_filters(const bridge_settings &settings);

// Notes a retained message read from those filters; other topics are left.
void note_held_discovery(const bridge_settings &settings, const std::string &topic,
                         const std::string &payload, held_discovery &held);

// From what the broker holds to the discovery now, in an order Home
// Assistant follows: the configs of the other form moved over (a
// migrate_discovery, not retained, before the new configs, then cleared;
// an entity's own config for one not published now only cleared);
// in the device form, components the held config has and this one has not
// given their platform alone once and then left out of the next update; in
// the per-entity form, an empty config only where one is held.
std::vector<discovery_message> discovery_messages(const bridge_settings &settings,
                                                  const device_facts &facts, bool check_status,
                                                  const held_discovery &held);

// The discovery now, for a broker that holds it already (Home Assistant
// asking again): its configs, no removal and no clearing.
std::vector<discovery_message> discovery_configs(const bridge_settings &settings,
                                                 const device_facts &facts, bool check_status);

// The device's one config in the device form.
std::string device_discovery_topic(const bridge_settings &settings);

// Where Home Assistant says it has (re)started: "online".
std::string home_assistant_status_topic(const bridge_settings &settings);

// What the bridge subscribes to after each connect, in this order: Home
// Assistant's status, and with discovery the device's discovery topics,
// then the availability it has just published: that one's retained message
// comes after every retained discovery message, and so ends their reading.
std::vector<std::string> connect_subscriptions(const bridge_settings &settings);

// Every retained topic the bridge may have left on the broker for this
// device, in either discovery form: discovery, info, last errors; the
// availability topic last.
std::vector<std::string> owned_retained_topics(const bridge_settings &settings);

// Whether a quantity's sensor is monitored.
bool quantity_monitored(const device_facts &facts, quantity q);
