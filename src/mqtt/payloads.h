// What tarq-mqtt publishes beside the core's documents (documents.h): the
// topics and the discovery configs.
#pragma once

#include <cstdint>
#include <string>

#include "bridge_config.h"
#include "device_session.h"
#include "documents.h"
#include "reading_round.h"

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
