/*
 * Looks up text members of JSON entries and returns a pointer into the entry itself, or null, so a
 * result is good only while that entry lives unchanged.
 */
#include "ops/files/service_lists.h"

namespace kev::ops::files {

const std::string* text_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return nullptr;
    }
    return it->get_ptr<const std::string*>();
}

const std::string* nonempty_text_member(const nlohmann::json& object, const char* key) {
    const std::string* text = text_member(object, key);
    return (text != nullptr && !text->empty()) ? text : nullptr;
}

}  // namespace kev::ops::files
