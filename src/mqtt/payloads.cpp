#include "payloads.h"

#include <nlohmann/json.hpp>

#include <cctype>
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

// A whole number stays one in JSON (450, not 450.0).
json physical_number(quantity q, int32_t fixed) {
    if (unit_of(q).decimals == 0) {
        return fixed;
    }
    return fixed_to_physical(q, fixed);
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

std::string state_payload(const reading_round &round, bool check_status) {
    json state = json::object();
    for (const published_quantity &p : published) {
        const auto i = static_cast<std::size_t>(p.id);
        if (!round.values[i]) {
            // Unknown rather than its last value, for a consumer that keeps one.
            if ((round.failed & unit_of(p.id).kind) != 0) {
                state[unit_of(p.id).key] = nullptr;
            }
            continue;
        }
        state[unit_of(p.id).key] = physical_number(p.id, *round.values[i]);
        if (check_status && round.statuses[i]) {
            state[std::string(unit_of(p.id).key) + "_status"] = *round.statuses[i];
        }
    }
    state["time"] = iso_time(round.time);
    return state.dump();
}

std::string error_payload(uint32_t kind, int32_t error_code, wall_time time) {
    return json{{"kind", kind_label(kind)}, {"error_code", error_code}, {"time", iso_time(time)}}
        .dump();
}

std::string info_payload(const device_facts &facts) {
    json sensors = json::array();
    for (const identity_row &row : facts.identities) {
        json sensor = {{"kind", row.kind.name}, {"query_status", row.status}};
        if (row.status == 0) {
            if (row.kind.lines != identity_lines::raw_serial) {
                sensor["pid"] = identity_pid(row.desc);
                sensor["fw"] = identity_fw(row.desc);
            }
            sensor["sn"] = identity_serial(row.desc, row.kind.lines);
            if (row.kind.lines == identity_lines::text_and_status) {
                sensor["status"] = row.desc.status;
            }
        }
        sensors.push_back(sensor);
    }
    json info = {{"library_version", facts.version}, {"sensors", sensors}};
    if (facts.version_status != 0) {
        info["library_version_status"] = facts.version_status;
    }
    return info.dump();
}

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
        {"expire_after", expire_after_seconds(settings)},
        {"device", device_block(settings, facts)},
    };
    if (p.device_class != nullptr) {
        config["device_class"] = p.device_class;
    }
    return config.dump();
}

std::string kind_key(const sensor_kind &kind) {
    std::string key = kind.name;
    for (char &c : key) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

std::string last_error_topic(const bridge_settings &settings, const sensor_kind &kind) {
    return settings.topic_prefix + "/" + kind_key(kind) + "/last_error";
}

std::string last_error_payload(int32_t error_code, int64_t count, wall_time time) {
    return json{{"error_code", error_code}, {"count", count}, {"time", iso_time(time)}}.dump();
}

namespace {

std::string object_topic(const bridge_settings &settings, const std::string &object) {
    return settings.config.discovery_prefix + "/sensor/" + settings.device_id + "/" + object +
           "/config";
}

// A diagnostic sensor of one kind, on the state topic or one of its own.
json diagnostic_config(const bridge_settings &settings, const device_facts &facts,
                       const std::string &object, const std::string &name) {
    return {
        {"unique_id", settings.device_id + "_" + object},
        {"name", name},
        {"entity_category", "diagnostic"},
        {"availability_topic", availability_topic(settings)},
        {"device", device_block(settings, facts)},
    };
}

void add_diagnostics(const bridge_settings &settings, const device_facts &facts,
                     bool check_status, const sensor_kind &kind,
                     std::vector<discovery_message> &out) {
    const std::string key = kind_key(kind);
    json error = diagnostic_config(settings, facts, key + "_last_error",
                                   std::string(kind.name) + " last error");
    error["state_topic"] = last_error_topic(settings, kind);
    error["value_template"] = "{{ value_json.error_code }}";
    error["json_attributes_topic"] = last_error_topic(settings, kind);
    out.push_back({object_topic(settings, key + "_last_error"), error.dump()});
    if (check_status && kind.has_status) {
        const std::string status_key = std::string(unit_of(kind.first).key) + "_status";
        json status = diagnostic_config(settings, facts, key + "_status",
                                        std::string(kind.name) + " status");
        status["state_topic"] = state_topic(settings);
        status["value_template"] = "{{ value_json." + status_key + " }}";
        status["expire_after"] = expire_after_seconds(settings);
        out.push_back({object_topic(settings, key + "_status"), status.dump()});
    }
}

} // namespace

std::vector<discovery_message> discovery_messages(const bridge_settings &settings,
                                                  const device_facts &facts, bool check_status) {
    std::vector<discovery_message> out;
    for (const quantity_unit &unit : quantity_units) {
        if (quantity_monitored(facts, unit.id)) {
            out.push_back(
                {discovery_topic(settings, unit.id), discovery_payload(settings, facts, unit.id)});
        }
    }
    for (const sensor_kind &kind : sensor_kinds) {
        if ((facts.mask & kind.kind) != 0) {
            add_diagnostics(settings, facts, check_status, kind, out);
        }
    }
    return out;
}

bool quantity_monitored(const device_facts &facts, quantity q) {
    return (facts.mask & unit_of(q).kind) != 0;
}
