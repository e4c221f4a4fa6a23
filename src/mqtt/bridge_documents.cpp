/*
 * Builds the MQTT topics and JSON payloads of the bridge; nothing here sends anything. The state
 * documents come from a reading round, with nulls where a monitored value is not there yet. For
 * discovery, discovery_objects lists each entity the device could have, with a null config for
 * those not published, and the discovery_messages overloads turn that list into an ordered series
 * of messages in the device or the per-entity form. note_held_discovery first gathers what the
 * broker already holds, so that the overload taking held_discovery can move or remove just that.
 * The order of the returned messages matters and must be kept when they are sent.
 */
#include "bridge_documents.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>

#include "aqi_document.h"
#include "utf8_text.h"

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

// Uses the enum's value as the index, so the rows of published must stand in the enum's order.
const published_quantity &published_of(quantity q) {
    return published[static_cast<int>(q)];
}

json device_block(const bridge_settings &settings, const device_facts &facts) {
    // The module is one device; its model and software are those of its
    // sensors, in the order the program lists them.
    std::string model;
    std::string software;
    for (const identity_row &row : facts.identities) {
        // Kinds whose query failed, or that report a raw serial only, have no model or version
        // text to add.
        if (row.status != 0 || row.kind.lines == identity_lines::raw_serial) {
            continue;
        }
        // Taken before model grows and used for both strings, so the models and the versions keep
        // the same order and separators: "A, B" beside "1, 2".
        const std::string gap = model.empty() ? "" : ", ";
        const identity_texts shown = shown_identity(row.desc, row.kind.lines);
        model += gap + shown.pid;
        software += gap + shown.fw;
    }
    json device = {{"identifiers", json::array({settings.device_id})},
                   {"name", settings.config.name.empty() ? "tarq " + settings.device_id
                                                         : settings.config.name}};
    if (!settings.serial_number.empty()) {
        // The JSON library's dump() throws on text that is not valid UTF-8, so the serial goes
        // through utf8_text first.
        device["serial_number"] = utf8_text(settings.serial_number);
    }
    if (!settings.config.suggested_area.empty()) {
        device["suggested_area"] = settings.config.suggested_area;
    }
    // With no usable identity both members are left out rather than published as empty strings.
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

namespace {

// Adds to the round's own state a null for each quantity of unknown_kinds that has no value in
// this round, so that the discovery templates find the key they read. Kinds outside that mask are
// not filled in: their keys appear only when state_json wrote them.
json full_state_json(const reading_round &round, uint32_t unknown_kinds, bool check_status) {
    json state = state_json(round, check_status);
    for (const quantity_unit &unit : quantity_units) {
        // A value in the round wins: its key, and its status, stay as state_json wrote them.
        if ((unknown_kinds & unit.kind) == 0 || round.values[static_cast<int>(unit.id)]) {
            continue;
        }
        state[unit.key] = nullptr;
        // The status key is added only where the kind reports one and it was asked for, the same
        // condition under which add_diagnostics publishes a status sensor.
        if (check_status && reading_has_status(unit.kind)) {
            state[std::string(unit.key) + "_status"] = nullptr;
        }
    }
    return state;
}

// The discovery configs' templates read every pollutant's object and the
// overall: each is there, null until it has a value.
json aqi_member(uint32_t kinds, const aqi_values &aqi) {
    // Starts from the indexes that have a value and fills the gaps with null for the pollutants in
    // kinds.
    json out = aqi_json(aqi);
    bool any = false;
    for (const aqi_scale &scale : aqi_scales()) {
        const quantity_unit &unit = unit_of(scale.id);
        if ((kinds & unit.kind) != 0) {
            any = true;
            if (!out.contains(unit.key)) {
                out[unit.key] = nullptr;
            }
        }
    }
    if (any && !out.contains("overall")) {
        out["overall"] = nullptr;
    }
    // A null result means that no kind in the mask has an index; full_state_document then leaves
    // "aqi" out altogether, even if aqi held something.
    return any ? out : json();
}

} // namespace

std::string full_state_document(const reading_round &round, uint32_t unknown_kinds,
                                bool check_status) {
    return full_state_json(round, unknown_kinds, check_status).dump();
}

std::string full_state_document(const reading_round &round, uint32_t unknown_kinds,
                                bool check_status, const aqi_values &aqi) {
    json state = full_state_json(round, unknown_kinds, check_status);
    // The init-statement keeps the member in scope just for the test and the move.
    if (json member = aqi_member(unknown_kinds, aqi); !member.is_null()) {
        state["aqi"] = std::move(member);
    }
    return state.dump();
}

// With the default prefix and the id ab12 this is homeassistant/device/ab12/config. The config
// retained there describes all components at once.
std::string device_discovery_topic(const bridge_settings &settings) {
    return settings.config.discovery_prefix + "/device/" + settings.device_id + "/config";
}

namespace {

// "aqi_pm2_5", ..., "aqi_overall": its id in topics and unique ids.
std::string aqi_object_id(const std::string &member) {
    return "aqi_" + member;
}

json origin_block() {
    return {{"name", "tarq-mqtt"}, {"sw_version", TARQ_VERSION}};
}

// One quantity's sensor, without the device: the same in either form.
json quantity_config(const bridge_settings &settings, quantity q) {
    const published_quantity &p = published_of(q);
    json config = {
        {"unique_id", settings.device_id + "_" + unit_of(p.id).key},
        {"name", p.name},
        {"state_topic", state_topic(settings)},
        {"value_template", std::string("{{ value_json.") + unit_of(p.id).key + " }}"},
        {"unit_of_measurement", unit_of(q).unit},
        {"state_class", "measurement"},
        {"suggested_display_precision", unit_of(q).decimals},
        {"availability_topic", availability_topic(settings)},
        {"expire_after", expire_after_seconds(settings)},
    };
    // Left out when none fits, rather than sent as null.
    if (p.device_class != nullptr) {
        config["device_class"] = p.device_class;
    }
    return config;
}

// A diagnostic sensor of one kind, on the state topic or one of its own.
json diagnostic_config(const bridge_settings &settings, const std::string &object,
                       const std::string &name) {
    return {
        {"unique_id", settings.device_id + "_" + object},
        {"name", name},
        {"entity_category", "diagnostic"},
        {"availability_topic", availability_topic(settings)},
    };
}

// An Air Quality Index sensor on the state topic: a pollutant's (its key)
// or the overall ("overall"), with the rest of its object (hours,
// provisional, category, colour, the overall's pollutant) as attributes.
json aqi_config(const bridge_settings &settings, const std::string &member,
                const std::string &name) {
    // In the template a null object counts as false, so the value becomes none and the attributes
    // become {} instead of an error on a missing index.
    const std::string object = "value_json.aqi." + member;
    return {
        {"unique_id", settings.device_id + "_" + aqi_object_id(member)},
        {"name", name},
        {"state_topic", state_topic(settings)},
        {"value_template", "{{ " + object + ".index if " + object + " else none }}"},
        {"json_attributes_topic", state_topic(settings)},
        {"json_attributes_template", "{{ (" + object + " or {}) | tojson }}"},
        {"device_class", "aqi"},
        {"state_class", "measurement"},
        {"suggested_display_precision", 0},
        {"availability_topic", availability_topic(settings)},
        {"expire_after", expire_after_seconds(settings)},
    };
}

// Everything the device may have: its config when published, null when not
// (a kind not monitored, a status byte not asked for).
struct discovery_object {
    // The id serves as the component's key in the device form and as a topic level in the
    // per-entity form, which is how the two forms are matched when one replaces the other.
    std::string id;
    json config;
};

// Adds the entries whether or not the kind is monitored, with a null config when it is not, so
// that the list of ids does not depend on the mask.
void add_diagnostics(const bridge_settings &settings, bool monitored, bool check_status,
                     const sensor_kind &kind, std::vector<discovery_object> &out) {
    const std::string key = kind_key(kind);
    json error =
        diagnostic_config(settings, key + "_last_error", std::string(kind.name) + " last error");
    // The last error has its own topic and gets no expire_after, so the value stands until another
    // error replaces it. The whole document, with count and time, is shown as attributes.
    error["state_topic"] = last_error_topic(settings, kind);
    error["value_template"] = "{{ value_json.error_code }}";
    error["json_attributes_topic"] = last_error_topic(settings, kind);
    out.push_back({key + "_last_error", monitored ? error : json()});
    // The sensor reads the status stored beside the kind's first quantity, under the "_status" key
    // that full_state_json also uses.
    if (kind.has_status) {
        const std::string status_key = std::string(unit_of(kind.first).key) + "_status";
        json status =
            diagnostic_config(settings, key + "_status", std::string(kind.name) + " status");
        status["state_topic"] = state_topic(settings);
        status["value_template"] = "{{ value_json." + status_key + " }}";
        status["expire_after"] = expire_after_seconds(settings);
        // The entry is there even when the status was not asked for; its null config lets a sensor
        // published by an earlier run be removed.
        out.push_back({key + "_status", monitored && check_status ? status : json()});
    }
}

// One index per monitored pollutant that has one, and the overall when
// any is monitored.
void add_aqi_objects(const bridge_settings &settings, const device_facts &facts,
                     std::vector<discovery_object> &out) {
    bool any = false;
    for (const aqi_scale &scale : aqi_scales()) {
        const std::string key = unit_of(scale.id).key;
        // Goes by the monitored kinds alone, not by whether an index has been worked out yet.
        const bool monitored = quantity_monitored(facts, scale.id);
        any = any || monitored;
        out.push_back({aqi_object_id(key),
                       monitored ? aqi_config(settings, key,
                                              std::string(published_of(scale.id).name) + " AQI")
                                 : json()});
    }
    out.push_back(
        {aqi_object_id("overall"), any ? aqi_config(settings, "overall", "AQI") : json()});
}

// The ids in the result are the same for any facts and check_status; only the configs change
// between filled and null. The callers rely on this to find what an earlier run with other sensors
// may have left. An object dropped from this list would no longer be cleaned up by id in the
// per-entity form.
std::vector<discovery_object> discovery_objects(const bridge_settings &settings,
                                                const device_facts &facts, bool check_status) {
    std::vector<discovery_object> out;
    for (const quantity_unit &unit : quantity_units) {
        out.push_back({unit.key, quantity_monitored(facts, unit.id)
                                     ? quantity_config(settings, unit.id)
                                     : json()});
    }
    add_aqi_objects(settings, facts, out);
    for (const sensor_kind &kind : sensor_kinds) {
        add_diagnostics(settings, (facts.mask & kind.kind) != 0, check_status, kind, out);
    }
    return out;
}

// What every per-entity topic of the device starts with.
std::string object_topic_head(const bridge_settings &settings) {
    return settings.config.discovery_prefix + "/sensor/" + settings.device_id + "/";
}

// An object of "+" gives the subscription filter that matches the device's per-entity configs,
// since "+" stands for one whole topic level.
std::string object_topic(const bridge_settings &settings, const std::string &object) {
    return object_topic_head(settings) + object + "/config";
}

// Each per-entity config has to carry the device and origin itself; in the device form they stand
// once, beside the components.
json entity_form(json config, const bridge_settings &settings, const device_facts &facts) {
    config["device"] = device_block(settings, facts);
    config["origin"] = origin_block();
    return config;
}

// Home Assistant's word for "unload what this topic set up, keep its
// entities for the config that comes next".
constexpr const char migrate_payload[] = R"({"migrate_discovery":true})";

// A component with nothing but its platform is a removal mark, not an entity. "p" is Home
// Assistant's short form of "platform"; an empty object also counts as platform only.
bool platform_only(const json &component) {
    for (const auto &[key, value] : component.items()) {
        if (key != "platform" && key != "p") {
            return false;
        }
    }
    return true;
}

std::set<std::string> every_id(const std::vector<discovery_object> &objects) {
    std::set<std::string> ids;
    for (const discovery_object &o : objects) {
        ids.insert(o.id);
    }
    return ids;
}

// The device's one config: each published component, and those of removed
// (not published now) given their platform alone, which removes them.
discovery_message device_config_message(const bridge_settings &settings, const device_facts &facts,
                                        const std::vector<discovery_object> &objects,
                                        const std::set<std::string> &removed) {
    json components = json::object();
    for (const discovery_object &o : objects) {
        // An object that is not published is skipped unless it is named in removed. A published
        // one is written in full even when its id is in removed, so callers may pass every id.
        if (o.config.is_null() && !removed.contains(o.id)) {
            continue;
        }
        // A removed object starts empty, and the next line makes the platform its only member.
        json component = o.config.is_null() ? json::object() : o.config;
        component["platform"] = "sensor";
        components[o.id] = component;
    }
    const json device = {
        {"dev", device_block(settings, facts)}, {"o", origin_block()}, {"cmps", components}};
    // Always goes to the one device topic, so a later message replaces the whole component list of
    // an earlier one.
    return {device_discovery_topic(settings), device.dump()};
}

} // namespace

// The lower-case name goes into topics and unique ids, so a changed kind name would also change
// those.
std::string kind_key(const sensor_kind &kind) {
    std::string key = kind.name;
    for (char &c : key) {
        // Through unsigned char, because tolower is undefined for a negative char other than EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

std::string last_error_topic(const bridge_settings &settings, const sensor_kind &kind) {
    return settings.topic_prefix + "/" + kind_key(kind) + "/last_error";
}

std::string last_error_document(int32_t error_code, int64_t count, wall_time time) {
    return json{{"error_code", error_code}, {"count", count}, {"time", iso_time(time)}}.dump();
}

// Works without knowing what the broker holds, so it clears everything the other form could have
// left: in the per-entity form the device topic, in the device form each object's own topic.
// Nothing is migrated here; the overload taking held_discovery does that.
std::vector<discovery_message> discovery_messages(const bridge_settings &settings,
                                                  const device_facts &facts, bool check_status) {
    std::vector<discovery_message> out;
    const std::vector<discovery_object> objects = discovery_objects(settings, facts, check_status);
    if (settings.config.per_entity_discovery) {
        // An empty retained config removes the entity, and clears the topic.
        for (const discovery_object &o : objects) {
            out.push_back(
                {object_topic(settings, o.id),
                 o.config.is_null() ? "" : entity_form(o.config, settings, facts).dump()});
        }
        // An empty payload on the device topic drops a config left by the device form.
        out.push_back({device_discovery_topic(settings), ""});
        return out;
    }
    // The per-entity configs of an earlier run in that form go first.
    for (const discovery_object &o : objects) {
        out.push_back({object_topic(settings, o.id), ""});
    }
    // With every id passed as removed, each object not published now is named by its platform
    // alone, whether or not an earlier run had it.
    out.push_back(device_config_message(settings, facts, objects, every_id(objects)));
    return out;
}

std::vector<std::string> discovery_topic_filters(const bridge_settings &settings) {
    return {device_discovery_topic(settings), object_topic(settings, "+")};
}

// Called once for each message that arrives on the discovery filters; it adds to held and takes
// nothing back, so held must start out empty.
void note_held_discovery(const bridge_settings &settings, const std::string &topic,
                         const std::string &payload, held_discovery &held) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends in
    // the return below.
    const json config = json::parse(payload, nullptr, false);
    if (payload.empty() || !config.is_object() || config.contains("migrate_discovery")) {
        return; // nothing there, or nothing Home Assistant set up from
    }
    if (topic == device_discovery_topic(settings)) {
        // Set before the components are looked at: a device config without a usable "cmps" still
        // occupies the topic and has to be replaced or cleared.
        held.device_config = true;
        const auto components = config.find("cmps");
        if (components == config.end() || !components->is_object()) {
            return;
        }
        for (const auto &[id, component] : components->items()) {
            // Components that are only removal marks are not entities Home Assistant still has, so
            // they are not recorded.
            if (component.is_object() && !platform_only(component)) {
                held.device_components.insert(id);
            }
        }
        return;
    }
    const std::string head = object_topic_head(settings);
    const std::string tail = "/config";
    // The size test comes first, so that head and tail cannot overlap and the object is not empty.
    // With the id ab12, homeassistant/sensor/ab12/x/config gives "x".
    if (topic.size() > head.size() + tail.size() && topic.starts_with(head) &&
        topic.ends_with(tail)) {
        const std::string object =
            topic.substr(head.size(), topic.size() - head.size() - tail.size());
        // An object spanning more than one level is not one of the device's topics.
        if (object.find('/') == std::string::npos) {
            held.entity_objects.insert(object);
        }
    }
}

// Plans the change from what the broker holds to what is wanted now. When the form changes, the
// old topic first gets the migrate payload, then the new config is sent, and only then is the old
// topic cleared. Clearing it before the new config would make Home Assistant remove the entities
// instead of handing them over. Objects no longer published are removed along the way.
std::vector<discovery_message> discovery_messages(const bridge_settings &settings,
                                                  const device_facts &facts, bool check_status,
                                                  const held_discovery &held) {
    const std::vector<discovery_object> objects = discovery_objects(settings, facts, check_status);
    std::set<std::string> removed; // held as a component, not published now
    std::set<std::string> moved;   // held as an entity's own config, published now
    for (const discovery_object &o : objects) {
        // The two sets cannot share an id: removed needs a null config, moved a filled one.
        if (o.config.is_null() && held.device_components.contains(o.id)) {
            removed.insert(o.id);
        }
        if (!o.config.is_null() && held.entity_objects.contains(o.id)) {
            moved.insert(o.id);
        }
    }
    std::vector<discovery_message> out;
    const auto migrate = [&out](const std::string &topic) {
        out.push_back({topic, migrate_payload, false});
    };
    // Towards the device form: migrate, remove, publish, clear.
    if (!settings.config.per_entity_discovery) {
        // Those not published now are not moved: their clearing below
        // removes them.
        for (const std::string &object : moved) {
            migrate(object_topic(settings, object));
        }
        // Two device configs in a row: the first names the removed components by platform so that
        // Home Assistant drops them, the second leaves them out, so the config that remains on the
        // topic lists published components only.
        if (!removed.empty()) {
            out.push_back(device_config_message(settings, facts, objects, removed));
        }
        out.push_back(device_config_message(settings, facts, objects, {}));
        // Goes over what is held rather than over objects, so an id that this program no longer
        // lists is cleared as well.
        for (const std::string &object : held.entity_objects) {
            out.push_back({object_topic(settings, object), ""});
        }
        return out;
    }
    if (held.device_config) {
        // Removed from the device first: what the entities taken over leave
        // behind would stay in Home Assistant without a config.
        if (!removed.empty()) {
            out.push_back(device_config_message(settings, facts, objects, removed));
        }
        // One message hands over all components of the device config, since they share its topic.
        migrate(device_discovery_topic(settings));
    }
    for (const discovery_object &o : objects) {
        if (!o.config.is_null()) {
            out.push_back(
                {object_topic(settings, o.id), entity_form(o.config, settings, facts).dump()});
        } else if (held.entity_objects.contains(o.id)) {
            out.push_back({object_topic(settings, o.id), ""});
        }
    }
    // Last, once the entities have configs of their own to continue under.
    if (held.device_config) {
        out.push_back({device_discovery_topic(settings), ""});
    }
    return out;
}

// With nothing held there is nothing to migrate, remove or clear: the device form gives one
// message, the per-entity form one for each published object.
std::vector<discovery_message> discovery_configs(const bridge_settings &settings,
                                                 const device_facts &facts, bool check_status) {
    return discovery_messages(settings, facts, check_status, held_discovery{});
}

std::string home_assistant_status_topic(const bridge_settings &settings) {
    return settings.config.discovery_prefix + "/status";
}

// The filters bring back the retained configs that note_held_discovery reads, so they are
// subscribed to only when discovery is on, together with the bridge's own availability topic.
std::vector<std::string> connect_subscriptions(const bridge_settings &settings) {
    std::vector<std::string> topics = {home_assistant_status_topic(settings)};
    if (settings.config.discovery) {
        for (const std::string &filter : discovery_topic_filters(settings)) {
            topics.push_back(filter);
        }
        topics.push_back(availability_topic(settings));
    }
    return topics;
}

// Lists the topics of both discovery forms whatever form is set, with each kind's last error, the
// info and the availability. The state and error topics are not among them.
std::vector<std::string> owned_retained_topics(const bridge_settings &settings) {
    device_facts every_kind;
    for (const sensor_kind &kind : sensor_kinds) {
        every_kind.mask |= kind.kind;
    }
    std::vector<std::string> topics;
    // Only the ids are used, so objects with a null config would be listed too.
    for (const discovery_object &o : discovery_objects(settings, every_kind, true)) {
        topics.push_back(object_topic(settings, o.id));
    }
    topics.push_back(device_discovery_topic(settings));
    for (const sensor_kind &kind : sensor_kinds) {
        topics.push_back(last_error_topic(settings, kind));
    }
    topics.push_back(info_topic(settings));
    topics.push_back(availability_topic(settings));
    return topics;
}

// A quantity counts as monitored when its kind's bit is in the mask; quantities of one kind
// therefore come and go together.
bool quantity_monitored(const device_facts &facts, quantity q) {
    return (facts.mask & unit_of(q).kind) != 0;
}
