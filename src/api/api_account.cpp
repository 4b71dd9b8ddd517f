// Account and order calls: token load, sign-in, orders, rights, quotas, catalog files.
#include <fmt/format.h>

#include "api/api_client.h"
#include "api/reply.h"
#include "api/state_files.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::api {

using nlohmann::json;

// Turns account, order and catalog calls into HTTP requests and their replies into typed results.
// The album, rights and copysort calls take their request from authorized_get, which fails without
// a token, so load_token or login has to supply one first. Transport failures and refused
// addresses come back as errors, while a JSON reply of an unexpected shape gives an empty list, an
// empty map or false in albums, lr_status_quota and is_user_album. Callers therefore cannot tell
// such a reply from a real empty answer.
std::string encode_catalog_path(const std::string& path) {
    return text::percent_encode(path, "/");
}

namespace {

// Works on its own copy of the base: "host/api" becomes "host", and so does "host/api/api", since
// the suffix is cut repeatedly. Trailing slashes go last, so the caller can append "/cat/" without
// doubling one.
std::string site_root_of(std::string base) {
    while (base.size() >= 4 && base.compare(base.size() - 4, 4, "/api") == 0)
        base.resize(base.size() - 4);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// An authorized GET of url, its reply read with duplicate keys marked.
Result<json> get_marked(const ApiClient& client, const std::string& url) {
    auto req = client.authorized_get(url);
    if (!req)
        return fail(req.error());
    auto reply = client.http().send(*req);
    // request_sent travels with the error, so a caller can tell a request that never left from one
    // the server may have received.
    if (!reply)
        return fail(
            Error(ApiError::network(reply.error().description, reply.error().request_sent)));
    return detail::parse_api_response_marked(*reply);
}

}  // namespace

Result<http::Request> ApiClient::authorized_get(const std::string& url) const {
    // The token is checked before the address, so a client that is not signed in gets the
    // unauthorized error even when its addresses are refused too.
    if (!token_)
        return fail(Error(ApiError::unauthorized()));
    if (auto st = usable(url); !st)
        return fail(std::move(st).error());
    return build_api_request(*this, "GET", url, std::nullopt, token_);
}

void ApiClient::load_token() {
    auto token = read_token_file(token_path_);
    // A missing, unreadable or empty file is not an error here: the client simply stays without a
    // token, and authorized_get reports it on the first call.
    if (!token || token->empty())
        return;
    store_token(std::move(*token));
}

Result<void, std::string> ApiClient::login(const std::string& login, const std::string& password) {
    // Nothing is sent to a placeholder host: the password stays here, and the studio learns
    // that the file beside the program needs the service's addresses.
    if (refusal_)
        return fail(*refusal_);
    if (is_placeholder_address(site_base_))
        return fail(addresses_not_set_text(token_path_.parent_path(), site_base_));
    http::Request r;
    r.method = "POST";
    r.url = site_base_ + "/login";
    r.timeout = timeouts_.login;
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = kev::json::dump_compact(json{{"password", password}, {"username", login}});
    auto reply = http_.send(r);
    if (!reply) {
        if (reply.error().host_not_found)
            return fail(address_not_found_text(token_path_.parent_path(), "site_base", site_base_));
        return fail(fmt::format("Нет связи с сервером ({}). Проверьте интернет.",
                                reply.error().description));
    }
    // A body that failed to arrive properly is read as empty text, so the status still decides the
    // message: 401 reports a wrong login, 200 a missing token.
    const std::string_view text =
        reply->body_error ? std::string_view() : std::string_view(reply->body);
    // Only two members are ever read: a long reply builds no document.
    auto parsed = kev::json::read_top_members(text, {"error", "token"});
    // Only 200 counts as success; even 201 ends here. The server's own "error" text wins over the
    // built-in messages when it is a string.
    if (reply->status != 200) {
        std::optional<std::string> message;
        if (parsed) {
            auto it = parsed->find("error");
            if (it != parsed->end() && it->is_string())
                message = it->get<std::string>();
        }
        if (reply->status == 401)
            return fail(message.value_or("Неверный логин или пароль."));
        return fail(
            message.value_or(fmt::format("Сервер ответил {}. Попробуйте позже.", reply->status)));
    }
    if (!parsed || !parsed->contains("token") || !(*parsed)["token"].is_string()) {
        return fail(std::string("Сервер не вернул токен."));
    }
    std::string token = (*parsed)["token"].get<std::string>();
    // The file is written before the token is taken into use. If the write fails, login reports
    // failure and the client keeps the token it had.
    if (auto st = write_token_file(token_path_, token); !st) {
        return fail(fmt::format("Не удалось сохранить токен: {}", st.error().full()));
    }
    store_token(std::move(token));
    return {};
}

Result<std::vector<Album>> ApiClient::albums(std::uint32_t page) const {
    auto v = get_marked(*this, fmt::format("{}/albums?page={}", site_base_, page));
    if (!v)
        return fail(v.error());
    std::vector<Album> out;
    if (!v->is_object() || kev::json::has_duplicate_mark(*v))
        return out;
    auto data = v->find("data");
    if (data == v->end() || !data->is_array())
        return out;
    for (const auto& item : *data) {
        auto a = album_from_json(item);
        // All or nothing: one album that does not parse empties the whole list, so a partial list
        // is never returned.
        if (!a)
            return std::vector<Album>{};
        out.push_back(std::move(*a));
    }
    return out;
}

Result<Tariff> ApiClient::get_rights(std::uint64_t id) const {
    auto v = get_marked(*this, fmt::format("{}/{}/getrights", site_base_, id));
    if (!v)
        return fail(v.error());
    // The tariff may come wrapped in "data" or bare at the top level; when "data" is absent or not
    // an object, the whole reply is read as the tariff.
    if (v->is_object()) {
        auto data = v->find("data");
        if (data != v->end() && data->is_object())
            return tariff_or_default(tariff_from_json(*data));
    }
    return tariff_or_default(tariff_from_json(*v));
}

// True for true, 1, "1" and "true" only. A missing "res", null, 2, 1.0 or "TRUE" all give false.
Result<bool> ApiClient::is_user_album(std::uint64_t id) const {
    auto req = authorized_get(fmt::format("{}/{}/isuseralbum", site_base_, id));
    if (!req)
        return fail(req.error());
    auto v = send_and_parse(*req);
    if (!v)
        return fail(v.error());
    if (!v->is_object())
        return false;
    auto res = v->find("res");
    if (res == v->end())
        return false;
    if (res->is_boolean())
        return res->get<bool>();
    // Must come before the is_number_integer test, which also holds for unsigned numbers; swapped,
    // a plain 1 would give false.
    if (res->is_number_unsigned())
        return res->get<std::uint64_t>() == 1;
    if (res->is_number_integer())
        return false;  // negative
    if (res->is_string()) {
        const auto& s = res->get_ref<const std::string&>();
        return s == "1" || s == "true";
    }
    return false;
}

Result<json> ApiClient::copysort_files_sotr(std::uint64_t id) const {
    auto req = authorized_get(fmt::format("{}/{}/copysortfilessotr", site_base_, id));
    if (!req)
        return fail(req.error());
    return send_and_parse(*req);
}

Result<std::map<std::string, json>> ApiClient::lr_status_quota() const {
    auto v = request("GET", "lr/status", std::nullopt);
    if (!v)
        return fail(v.error());
    std::map<std::string, json> out;
    if (!v->is_object())
        return out;
    auto q = v->find("quota");
    if (q == v->end() || !q->is_object() || q->empty())
        return out;
    for (const auto& [k, item] : q->items())
        out.emplace(k, item);
    return out;
}

// Three outcomes: the file's bytes, an empty optional when the server answers 404, and an error
// for anything else. Callers must check both the result and the optional.
Result<std::optional<std::string>> ApiClient::fetch_catalog_file(const std::string& path,
                                                                 int timeout_secs) const {
    http::Request r;
    r.method = "GET";
    r.url = site_root_of(site_base_) + "/cat/" + encode_catalog_path(path);
    if (auto st = usable(r.url); !st)
        return fail(std::move(st).error());
    r.timeout = std::chrono::seconds(timeout_secs);
    // Unlike authorized_get, a missing token does not stop the request; the header then carries an
    // empty value.
    if (is_own_url(r.url))
        r.headers.push_back({"Authorization", "Bearer " + token_.value_or("")});
    auto reply = http_.send(r);
    if (!reply)
        return fail(
            Error(ApiError::network(reply.error().description, reply.error().request_sent)));
    if (reply->status == 404)
        return std::optional<std::string>{};
    if (reply->status >= 200 && reply->status <= 299) {
        // A 2xx status alone is not enough: with a body error the call fails, so a damaged body is
        // not handed on as the file.
        if (reply->body_error)
            return fail(*reply->body_error);
        return std::optional<std::string>(std::move(reply->body));
    }
    return fail(Error(ApiError::http(reply->status, fmt::format("cat/{}", path))));
}

}  // namespace kev::api
