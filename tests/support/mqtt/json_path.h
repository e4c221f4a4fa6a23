// What a discovery template reads from a state document, tried on one: the
// bridge's pieces and the program against a broker check the same way.
#pragma once

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

namespace mqtt_test {

// Whether the document holds the dotted path, as far as a null on the way:
// a template that reads below a null object guards it.
inline bool holds_path(const nlohmann::json &document, const std::string &path) {
    const nlohmann::json *at = &document;
    std::size_t from = 0;
    while (from <= path.size() && !at->is_null()) {
        const std::size_t dot = std::min(path.find('.', from), path.size());
        const std::string key = path.substr(from, dot - from);
        if (!at->is_object() || !at->contains(key)) {
            return false;
        }
        at = &at->at(key);
        from = dot + 1;
    }
    return true;
}

} // namespace mqtt_test
