// tarq-mqtt's broker settings: the [mqtt] section of tarq-mqtt.ini, checked
// whole before anything connects.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "freshness.h"

struct bridge_config {
    std::string host = "localhost";
    std::optional<int> port;  // unset: 1883, or 8883 with TLS
    std::string device_id;    // empty: derived from the serial numbers
    std::string client_id;    // empty: tarq-<device_id>
    std::string topic_prefix; // empty: tarq/<device_id>
    int qos = 1;
    int keepalive = 30; // seconds
    bool discovery = true;
    std::string discovery_prefix = "homeassistant";
    // One config for the device (its components under cmps), or one per
    // entity for consumers that lack the device form.
    bool per_entity_discovery = false;
    std::string name;           // the device's name; empty: "tarq <device_id>"
    std::string suggested_area; // empty: none
    std::string username;
    std::string password_file;
    bool tls = false;
    std::string ca_file;
    std::string ca_path;
    std::string cert_file;
    std::string key_file;
};

// Reads the [mqtt] section of the file at path into config. Every problem
// is one line of problems, "<file>:<line>: <message>" (no line number for
// the file as a whole). A missing file is a problem only when required.
void load_bridge_config(const std::string &path, bool required, bridge_config &config,
                        std::vector<std::string> &problems);

// The settings in force once the device's id is known: the derived
// defaults filled in.
struct bridge_settings {
    bridge_config config;
    int port;
    std::string device_id;
    std::string client_id;
    std::string topic_prefix;
    int interval_ms = 1000;    // setup.ini's: how often readings come
    std::string serial_number; // of the sensor the id comes from; empty: none
};

// How long a measurement stays valid without a new state (Home Assistant's
// expire_after): a few intervals, never less than some seconds.
int expire_after_seconds(const bridge_settings &settings);
// When the device counts as without data, so that the bridge says so and
// marks it unavailable: the shared freshness rule at the setup's interval,
// with the floor of a program read over a network.
freshness_rule no_data_rule(const bridge_settings &settings);

bridge_settings settle_bridge_config(const bridge_config &config, const std::string &derived_id);

// Whether text may be a device id: lower-case letters, digits, '_' and '-'.
bool valid_device_id(const std::string &text);

// Whether a CA folder holds the hash links (e.g. 5ed36f99.0) by which the
// TLS library finds its certificates: `openssl rehash FOLDER` makes them.
bool has_hash_links(const std::string &folder);
