#include "ops/files/photo_chunk.h"

#include <fmt/format.h>

#include "util/base64.h"

namespace kev::ops::files {

nlohmann::json make_upload_photo(const std::string& bytes, bool hide, const std::string& name,
                                 const std::string& shoot) {
    nlohmann::json photo = nlohmann::json::object();
    photo["data"] = base64::encode(bytes);
    photo["hide"] = hide ? 1 : 0;
    photo["name"] = name;
    photo["path"] = shoot;
    return photo;
}

namespace {

const ApiError* network_failure(const Error& error) {
    const auto& api = error.api_error();
    return api && api->kind == ApiError::Kind::Network ? &*api : nullptr;
}

}  // namespace

Status post_photo_chunk(const api::ApiClient& client, std::uint64_t album_id,
                        std::span<const nlohmann::json> photos) {
    nlohmann::json chunk;
    try {
        chunk = nlohmann::json::array();
        for (const auto& photo : photos) {
            chunk.push_back(photo);
        }
    } catch (const std::exception& e) {
        return fail(fmt::format("не удалось собрать чанк: {}", e.what()));
    }
    auto reply = client.post_photo_chunk(album_id, chunk);
    if (!reply) {
        const auto& api = reply.error().api_error();
        if (api && api->kind == ApiError::Kind::Http &&
            (api->status == 404 || api->status == 410)) {
            return fail(
                fmt::format("сервер не нашёл адрес загрузки ({}) — адрес заказа потерян на сервере",
                            api->status));
        }
        return fail(std::move(reply).error());
    }
    const nlohmann::json& value = *reply;
    if (value.is_object()) {
        auto it = value.find("quota");
        if (it != value.end() && it->is_string()) {
            return fail(fmt::format("Квота: {}", it->get<std::string>()));
        }
    }
    return ok_status();
}

Status post_photo_chunk_halving(const api::ApiClient& client, std::uint64_t album_id,
                                std::span<const nlohmann::json> photos, const OpSender& sender) {
    auto whole = post_photo_chunk(client, album_id, photos);
    if (whole) {
        return ok_status();
    }
    const ApiError* dropped = network_failure(whole.error());
    if (dropped == nullptr || photos.size() < 2) {
        return whole;
    }
    sender.log(fmt::format(
        "Связь оборвалась на чанке из {} фото (нет связи с сервером: {}) — повторяю двумя "
        "половинками…",
        photos.size(), dropped->message));
    const std::size_t half = photos.size() / 2;
    auto result = post_photo_chunk(client, album_id, photos.first(half));
    if (result) {
        result = post_photo_chunk(client, album_id, photos.subspan(half));
    }
    if (!result) {
        return fail(std::move(result).error().context("повтор половинками не прошёл"));
    }
    return ok_status();
}

}  // namespace kev::ops::files
