#include "ops/files/photo_chunk.h"

#include <fmt/format.h>

#include "util/base64.h"

namespace kev::ops {

std::string chunk_error_text(const ChunkError& error) {
    if (const auto* e = std::get_if<ChunkNoConnection>(&error)) {
        return fmt::format("нет связи с сервером: {}", e->text);
    }
    if (const auto* e = std::get_if<ChunkHttpStatus>(&error)) {
        return fmt::format("сервер не нашёл адрес загрузки ({}) — адрес заказа потерян на сервере",
                           e->status);
    }
    return std::get<ChunkOther>(error).text;
}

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

ChunkError classify_failure(const Error& error) {
    if (!error.is_api()) {
        return ChunkOther{fmt::format("сервер ответил {}: {}", 0, error.full())};
    }
    const ApiError& api = *error.api_error();
    switch (api.kind) {
        case ApiError::Kind::Unauthorized:
            return ChunkOther{"сессия истекла — нужно войти заново"};
        case ApiError::Kind::Network:
            return ChunkNoConnection{api.message};
        case ApiError::Kind::Http:
            if (api.status == 404 || api.status == 410) {
                return ChunkHttpStatus{api.status};
            }
            return ChunkOther{fmt::format("сервер ответил {}: {}", api.status, api.message)};
    }
    return ChunkOther{error.full()};
}

}  // namespace

Result<void, ChunkError> post_photo_chunk(const api::ApiClient& client, std::uint64_t album_id,
                                          std::span<const nlohmann::json> photos) {
    nlohmann::json chunk;
    try {
        chunk = nlohmann::json::array();
        for (const auto& photo : photos) {
            chunk.push_back(photo);
        }
    } catch (const std::exception& e) {
        return fail(ChunkError{ChunkOther{fmt::format("не удалось собрать чанк: {}", e.what())}});
    }
    const std::string url = fmt::format("{}/{}/ptoserver", client.primary_base(), album_id);
    const auto& token = client.token();
    auto sent = client.send_with_failover(url, [&](const std::string& routed) {
        return api::build_api_request(client, "POST", routed, chunk, token);
    });
    if (!sent) {
        return fail(ChunkError{ChunkNoConnection{sent.error().description}});
    }
    auto reply = api::parse_api_response(*sent);
    if (!reply) {
        return fail(classify_failure(reply.error()));
    }
    const nlohmann::json& value = *reply;
    if (value.is_object()) {
        auto it = value.find("quota");
        if (it != value.end() && it->is_string()) {
            return fail(ChunkError{ChunkOther{fmt::format("Квота: {}", it->get<std::string>())}});
        }
    }
    return {};
}

Result<void, std::string> post_photo_chunk_halving(const api::ApiClient& client,
                                                   std::uint64_t album_id,
                                                   std::span<const nlohmann::json> photos,
                                                   const OpSender& sender) {
    forward_api_notices(client, sender);
    auto whole = post_photo_chunk(client, album_id, photos);
    forward_api_notices(client, sender);
    if (whole) {
        return {};
    }
    const auto* dropped = std::get_if<ChunkNoConnection>(&whole.error());
    if (dropped == nullptr || photos.size() < 2) {
        return fail(chunk_error_text(whole.error()));
    }
    sender.log(fmt::format(
        "Связь оборвалась на чанке из {} фото (нет связи с сервером: {}) — повторяю двумя "
        "половинками…",
        photos.size(), dropped->text));
    const std::size_t half = photos.size() / 2;
    auto result = post_photo_chunk(client, album_id, photos.first(half));
    if (result) {
        result = post_photo_chunk(client, album_id, photos.subspan(half));
    }
    forward_api_notices(client, sender);
    if (!result) {
        return fail(
            fmt::format("повтор половинками не прошёл: {}", chunk_error_text(result.error())));
    }
    return {};
}

void forward_api_notices(const api::ApiClient& client, const OpSender& sender) {
    for (auto& notice : client.take_notices()) {
        sender.log(std::move(notice));
    }
}

}  // namespace kev::ops
