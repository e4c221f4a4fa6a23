// What tarq-mqtt publishes, as JSON text: the state of a round, an error
// report, the device's identities and the discovery configs.
#pragma once

#include <cstdint>
#include <string>

#include "bridge_config.h"
#include "device_session.h"
#include "reading_round.h"

std::string state_payload(const reading_round &round, bool check_status);
std::string error_payload(uint32_t kind, int32_t error_code, wall_time time);
std::string info_payload(const device_facts &facts);

// Topics under the prefix.
std::string state_topic(const bridge_settings &settings);
std::string error_topic(const bridge_settings &settings);
std::string info_topic(const bridge_settings &settings);
std::string availability_topic(const bridge_settings &settings);

// Home Assistant discovery: the topic and retained config of one quantity.
std::string discovery_topic(const bridge_settings &settings, quantity q);
std::string discovery_payload(const bridge_settings &settings, const device_facts &facts,
                              quantity q);

// Whether a quantity's sensor is monitored.
bool quantity_monitored(const device_facts &facts, quantity q);
