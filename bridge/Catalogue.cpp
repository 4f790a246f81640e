#include "bridge/Catalogue.h"

namespace folvane {

std::optional<std::string> StringField(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> NumberField(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<nlohmann::json> ArrayField(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_array()) return std::nullopt;
    return *it;
}

std::optional<std::string> NonEmptyStringField(const nlohmann::json& body, const char* key) {
    auto s = StringField(body, key);
    if (!s || s->empty()) return std::nullopt;
    return s;
}

}  // namespace folvane
