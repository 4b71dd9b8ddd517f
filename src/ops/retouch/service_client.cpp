/*
 * Talks to the retouch service over HTTP: decides whether the session token may go to an address,
 * submits packets, asks for job states, and downloads results into a folder. Requests that carry
 * the token are built by authorized(), which checks for a token and then the route before it adds
 * the header; the capacity query and the result download go without it. Submission sorts its
 * failures most finely, because the packet sender resends, asks or gives up according to the error
 * it gets. Failures come back as values with a text for the log or the window, not as exceptions
 * thrown here.
 */
#include "ops/retouch/service_client.h"

#include <algorithm>

#include <fmt/format.h>

#include "ops/files/placement_record.h"
#include "util/http/plain_http.h"
#include "util/http/proxy.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::retouch {

using nlohmann::json;

TokenRoute token_route(const std::string& url, const std::string& listed_hosts) {
    return http::plain_http_route(url, listed_hosts);
}

// Only Allowed counts: a route refused because of a public proxy is as much a no here as an
// unprotected address. check_address() tells the two apart for the user.
bool token_may_travel(const std::string& url, const std::string& listed_hosts) {
    return token_route(url, listed_hosts) == TokenRoute::Allowed;
}

std::string service_error_text(const Error& e) {
    if (const auto& api = e.api_error()) {
        switch (api->kind) {
            case ApiError::Kind::Http:
                return fmt::format("сервер ответил {}", api->status);
            case ApiError::Kind::Network:
                return "нет связи с сервером";
            case ApiError::Kind::Unauthorized:
                return api->display();
        }
    }
    // Reached by errors that hold no API error, such as one made from a plain text; their own top
    // line is shown.
    return e.top();
}

bool answered_with_status(const Error& e) {
    return e.api_error() && e.api_error()->kind == ApiError::Kind::Http;
}

// The status code is read only after answered_with_status() has shown that an API error is there;
// a refused session or a lost connection gets the general phrase.
std::string status_failure_phrase(const Error& e) {
    if (answered_with_status(e)) {
        return fmt::format("сервер ретуши ответил {} на запрос статуса", e.api_error()->status);
    }
    return "сервер ретуши не отвечает";
}

std::string retouch_base_of(const api::ApiClient& client) {
    return retouch_base_of(client.config());
}

std::string retouch_base_of(const api::Config& config) {
    std::string base = config.retouch_base;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

namespace {

// The service answers a submission with a JSON object, whatever its status: anything else
// came from something in between, or from the service before it made its answer.
std::optional<json> own_json_object(const http::Response& reply) {
    auto parsed = kev::json::parse(reply.body);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    return std::move(*parsed);
}

// The reply's first line, cut to a length a log line carries.
std::string first_line_of(const std::string& body) {
    const auto first = body.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) {
        return {};
    }
    std::string line = body.substr(first, body.find_first_of("\r\n", first) - first);
    // The limit is 80 bytes, not characters. If byte 80 continues a UTF-8 character, the cut moves
    // back to that character's first byte: a two-byte letter at bytes 79 and 80 gives a cut at 79,
    // and the letter is dropped whole instead of being split.
    if (line.size() > 80) {
        std::size_t cut = 80;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        line = line.substr(0, cut) + "…";
    }
    // The body may come from any server in between, so broken UTF-8 and control characters are
    // made printable before the text reaches a log line.
    return text::escape_controls(text::utf8_lossy(line));
}

}  // namespace

// Gives nothing when the reply counts as the service's own, otherwise a text saying what came
// instead. The order matters: 401 passes whatever its body, so that it is handled as a refused
// session, while 502, 503 and 504 count as a gateway's even with a JSON object inside.
std::optional<std::string> gateway_answer_text(const http::Response& reply) {
    if (reply.status == 401) {
        return std::nullopt;
    }
    if (reply.status == 502 || reply.status == 503 || reply.status == 504) {
        return fmt::format("вместо ответа сервиса ретуши пришёл ответ шлюза {}", reply.status);
    }
    if (own_json_object(reply)) {
        return std::nullopt;
    }
    const auto first = reply.body.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string::npos && reply.body[first] == '<') {
        return fmt::format("вместо ответа сервиса ретуши пришла HTML-страница (код {})",
                           reply.status);
    }
    const std::string line = first_line_of(reply.body);
    return fmt::format("вместо ответа сервиса ретуши пришёл ответ не в его формате (код {}{})",
                       reply.status, line.empty() ? std::string() : ": " + line);
}

RetouchService::RetouchService(const api::ApiClient& client, std::string base)
    : client_(client), base_(std::move(base)) {}

// Checks the base address as a whole and words the refusal for the user, naming the proxy when
// that is what makes the route public.
Status RetouchService::check_address() const {
    const std::string url = base_ + "/";
    const auto route = token_route(url, client_.config().retouch_plain_http_hosts);
    if (route == TokenRoute::Allowed) {
        return ok_status();
    }
    if (route == TokenRoute::PublicProxy) {
        return fail(fmt::format(
            "запросы к сервису ретуши {} идут по http без шифрования через прокси-сервер {} "
            "из переменных окружения (http_proxy, all_proxy), а он открыт в интернет — токен "
            "сессии через него не отправляется; нужен https, прокси в локальной сети или "
            "прямое соединение",
            base_, http::proxy_host(http::proxy_for(url))));
    }
    return fail(fmt::format(
        "адрес сервиса ретуши {} открыт в интернет и не защищён (http без шифрования) — токен "
        "сессии туда не отправляется; нужен https, адрес в локальной сети или имя хоста в "
        "ключе retouch_plain_http_hosts файла kevrolin.json",
        base_));
}

Result<http::Request> RetouchService::authorized(const std::string& method,
                                                 const std::string& url) const {
    // A missing token gives the same kind of error as a session the service refused, so the packet
    // sender stops the run's sending instead of trying again.
    if (!client_.token()) {
        return fail(Error(ApiError::unauthorized()));
    }
    // The full address is checked, not just the base. Should the base pass on its own while this
    // address does not, check_address() has no error to hand over, and the shorter text is used.
    if (!token_may_travel(url, client_.config().retouch_plain_http_hosts)) {
        auto refused = check_address();
        return fail(refused
                        ? Error(fmt::format("адрес {} не защищён — токен сессии не отправлен", url))
                        : std::move(refused).error());
    }
    http::Request r;
    r.method = method;
    r.url = url;
    r.headers.push_back({"Authorization", "Bearer " + *client_.token()});
    return r;
}

Result<json> RetouchService::submit(const SubmitBody& body) const {
    auto r = authorized("POST", base_ + "/retouch/submit");
    if (!r) {
        return fail(std::move(r).error());
    }
    r->headers.push_back({"Content-Type", body.content_type});
    r->body_source = body.source;
    // Each submission is charged: it goes out once, and an answer lost after the packet left
    // (no reply, or an accepting reply cut short) says so, for the sender to ask, not resend.
    r->once = true;
    auto reply = client_.http().send(*r);
    if (!reply) {
        // Whether the request had left goes along with the error: the sender may repeat a packet
        // that never left, but not one whose reply was lost.
        return fail(
            Error(ApiError::network(reply.error().description, reply.error().request_sent)));
    }
    if (reply->status >= 200 && reply->status <= 299 && reply->body_error) {
        return fail(Error(ApiError::network(
            fmt::format("ответ сервера оборвался: {}", *reply->body_error), true)));
    }
    // A gateway's answer is none of the service's: the packet may be on its way into the
    // queue all the same, and sent again it would be charged twice.
    if (auto lost = gateway_answer_text(*reply)) {
        return fail(Error(ApiError::network(*lost, true)).context(*lost));
    }
    // The service's own object is its answer whatever the type it was labelled with.
    if (reply->status >= 200 && reply->status <= 299) {
        if (auto answer = own_json_object(*reply)) {
            return std::move(*answer);
        }
    }
    // What is left here is a 401, or a JSON object with a status outside 200–299 that is not a
    // gateway's: the service's own refusals.
    return api::parse_api_response(*reply);
}

Result<json> RetouchService::status(const std::vector<std::string>& ids) const {
    auto r = authorized("GET", base_ + "/retouch/status?ids=" + encode_status_ids(ids));
    if (!r) {
        return fail(std::move(r).error());
    }
    return client_.send_and_parse(*r);
}

// Asks in portions and keeps going after one fails. The ids of a failed portion land in `unasked`
// with its error in `failures`; an id that was asked about but not named in the reply is in
// neither `items` nor `unasked`. Callers need that difference to tell "unknown to the service"
// from "not answered". With portions of 50, 120 ids would go as 50, 50 and 20.
RetouchService::StatusAnswers RetouchService::statuses(const std::vector<std::string>& ids) const {
    StatusAnswers answers;
    for (std::size_t i = 0; i < ids.size(); i += STATUS_IDS_PER_REQUEST) {
        const std::vector<std::string> chunk(
            ids.begin() + static_cast<std::ptrdiff_t>(i),
            ids.begin() +
                static_cast<std::ptrdiff_t>(std::min(ids.size(), i + STATUS_IDS_PER_REQUEST)));
        auto reply = status(chunk);
        if (!reply) {
            answers.unasked.insert(answers.unasked.end(), chunk.begin(), chunk.end());
            answers.failures.push_back(std::move(reply).error());
            continue;
        }
        const json items = status_items(*reply);
        for (auto it = items.begin(); it != items.end(); ++it) {
            answers.items[it.key()] = *it;
        }
    }
    return answers;
}

Result<json> RetouchService::health() const {
    auto r = authorized("GET", base_ + "/health");
    if (!r) {
        return fail(std::move(r).error());
    }
    return client_.send_and_parse(*r);
}

// Needs no session: it makes its own client with a ten-second timeout and sends no token. Any
// failure to connect or to read the whole body gives nothing.
std::optional<RetouchCapacity> retouch_capacity(const api::Config& config) {
    http::ClientOptions options;
    options.timeout = std::chrono::seconds(10);
    options.ca_file = config.ca_file;
    auto http_client = http::Client::create(options);
    if (!http_client) {
        return std::nullopt;
    }
    http::Request r;
    r.url = retouch_base_of(config) + "/retouch/capacity";
    auto reply = http_client->send(r);
    if (!reply || reply->body_error) {
        return std::nullopt;
    }
    return capacity_of(reply->body);
}

// The sender appends this straight to its storage-full line, so a failed health request gives an
// empty string and the line still reads whole.
std::string RetouchService::free_space_note() const {
    auto reply = health();
    return reply ? free_space_note_of(*reply) : std::string();
}

namespace {

FetchOutcome not_written(FetchOutcome::Kind kind, std::string why) {
    FetchOutcome o;
    o.kind = kind;
    o.error = std::move(why);
    return o;
}

}  // namespace

FetchOutcome RetouchService::fetch_result(const std::string& out,
                                          const std::filesystem::path& folder,
                                          const std::string& name, PlacingHooks hooks) const {
    using Kind = FetchOutcome::Kind;
    auto url = result_address(base_, out);
    if (!url) {
        return not_written(Kind::Failed, url.error().top());
    }
    // The order keeps what was placed, for good: a result renamed by the studio, or whose
    // original is gone, is still no new frame.
    hooks.before_place = [folder, name, noted = std::move(hooks.before_place)](
                             std::uint64_t size, const std::string& sha256) {
        // The record is written before the caller's own hook runs, and that hook may be empty. The
        // capture took the old hook out before this wrapper replaced it, so the wrapper does not
        // call itself.
        files::append_placement_line(files::retouch_placement_record_of(folder), name,
                                     {name, size, sha256});
        if (noted) {
            noted(size, sha256);
        }
    };
    // Opened before the request, so a folder that cannot take the file is reported without
    // downloading anything.
    auto part = ResultPartFile::open(folder, name, Placement::KeepForeign, std::move(hooks));
    if (!part) {
        return not_written(Kind::WriteFailed, part.error().top());
    }
    http::Request r;
    r.url = *url;
    http::StreamHandlers handlers;
    handlers.on_head = [&](std::uint16_t s, const http::Headers&) { return s >= 200 && s <= 299; };
    handlers.on_data = [&](std::string_view chunk) { return part->append(chunk); };
    auto reply = client_.http().send_streamed(r, handlers);
    if (!reply) {
        return not_written(Kind::Failed, api::user_error_text_of_http_error(reply.error()));
    }
    const std::uint16_t status = reply->status;
    // Kept apart from other statuses: the result is gone, whereas Failed covers the remaining
    // refusals and connection errors.
    if (status == 404) {
        return not_written(Kind::Expired, "сервер ответил 404: результата уже нет");
    }
    if (status < 200 || status > 299) {
        return not_written(Kind::Failed,
                           fmt::format("сервер ответил {} на запрос результата", status));
    }
    // Looked at before the broken-connection check, so when both are set the failed write is named
    // as the cause.
    if (!part->error().empty()) {
        return not_written(Kind::WriteFailed, part->error());
    }
    // A body cut short never reaches commit(), so a partial picture does not take the result's
    // name.
    if (reply->body_error) {
        return not_written(Kind::Failed, "связь с сервером оборвалась во время скачивания");
    }
    auto committed = part->commit();
    if (!committed) {
        const std::string why = committed.error().top();
        // The kind is told by the error's wording: a text that begins with "запись " means a
        // failed write, any other is Failed. Rewording that message in the part file's code would
        // change the outcome here.
        return not_written(why.rfind("запись ", 0) == 0 ? Kind::WriteFailed : Kind::Failed, why);
    }
    FetchOutcome written;
    written.kind = Kind::Written;
    written.written_name = committed->name;
    written.beside = committed->beside;
    return written;
}

// Separates an album that is not among the user's from one that is not found though it is the
// user's or cannot be told apart.
std::string classify_album_not_found(const api::ApiClient& client, std::uint64_t album_id) {
    return client.is_user_album(album_id) ? "not_found_foreign" : "not_found";
}

}  // namespace kev::ops::retouch
