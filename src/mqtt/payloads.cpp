#include "payloads.h"

#include <nlohmann/json.hpp>

#include <cstdio>

using nlohmann::json;

namespace {

// Home Assistant's view of each quantity; the rest of it is quantity_units'.
struct published_quantity {
    quantity id;
    const char *name;         // as Home Assistant shows it
    const char *device_class; // Home Assistant's, for this unit; null: none fits
};

// Formaldehyde and ozone in ppm have no device class: Home Assistant's
// classes for them take other units.
constexpr published_quantity published[] = {
    {quantity::hcho, "Formaldehyde", nullptr},
    {quantity::pm2_5, "PM2.5", "pm25"},
    {quantity::pm10, "PM10", "pm10"},
    {quantity::co2, "CO2", "carbon_dioxide"},
    {quantity::co, "CO", "carbon_monoxide"},
    {quantity::o3, "Ozone", nullptr},
    {quantity::tvoc, "TVOC", "volatile_organic_compounds_parts"},
    {quantity::temperature, "Temperature", "temperature"},
    {quantity::humidity, "Humidity", "humidity"},
};
static_assert(one_row_per_quantity(published));

const published_quantity &published_of(quantity q) {
    return published[static_cast<int>(q)];
}

json device_block(const bridge_settings &settings, const device_facts &facts) {
    // The module is one device; its model and software are those of its
    // sensors, in the order the program lists them.
    std::string model;
    std::string software;
    for (const identity_row &row : facts.identities) {
        if (row.status != 0 || row.kind.lines == identity_lines::raw_serial) {
            continue;
        }
        const std::string gap = model.empty() ? "" : ", ";
        model += gap + identity_pid(row.desc);
        software += gap + identity_fw(row.desc);
    }
    json device = {{"identifiers", json::array({settings.device_id})},
                   {"name", "tarq " + settings.device_id}};
    if (!model.empty()) {
        device["model"] = model;
        device["sw_version"] = software;
    }
    return device;
}

} // namespace

std::string state_topic(const bridge_settings &settings) {
    return settings.topic_prefix + "/state";
}
std::string error_topic(const bridge_settings &settings) {
    return settings.topic_prefix + "/error";
}
std::string info_topic(const bridge_settings &settings) {
    return settings.topic_prefix + "/info";
}
std::string availability_topic(const bridge_settings &settings) {
    return settings.topic_prefix + "/availability";
}

std::string discovery_topic(const bridge_settings &settings, quantity q) {
    return settings.config.discovery_prefix + "/sensor/" + settings.device_id + "/" +
           unit_of(q).key + "/config";
}

std::string discovery_payload(const bridge_settings &settings, const device_facts &facts,
                              quantity q) {
    const published_quantity &p = published_of(q);
    json config = {
        {"unique_id", settings.device_id + "_" + unit_of(p.id).key},
        {"name", p.name},
        {"state_topic", state_topic(settings)},
        {"value_template", std::string("{{ value_json.") + unit_of(p.id).key + " }}"},
        {"unit_of_measurement", unit_of(q).unit},
        {"state_class", "measurement"},
        {"availability_topic", availability_topic(settings)},
        {"device", device_block(settings, facts)},
    };
    if (p.device_class != nullptr) {
        config["device_class"] = p.device_class;
    }
    return config.dump();
}

bool quantity_monitored(const device_facts &facts, quantity q) {
    return (facts.mask & unit_of(q).kind) != 0;
}
