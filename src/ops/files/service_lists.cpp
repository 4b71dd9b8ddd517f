#include "ops/files/service_lists.h"

#include <fmt/format.h>

namespace kev::ops::files {

Result<nlohmann::json> get_order_list(const api::ApiClient& client, std::uint64_t album_id,
                                      const std::string& what) {
    auto request =
        client.authorized_get(fmt::format("{}/{}/{}", client.site_base(), album_id, what));
    if (!request) {
        return fail(std::move(request).error());
    }
    return client.send_and_parse(*request);
}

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
