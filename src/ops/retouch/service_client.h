// The requests to the retouching service: submit, status, health, capacity and the result
// files. The session token travels only over https, or over plain http to a loopback,
// private or link-local address or to a host the studio lists, and only through a proxy that
// is such a host too.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/retouch/protocol.h"
#include "ops/retouch/result_file.h"
#include "ops/retouch/submit_body.h"
#include "util/http/http_client.h"
#include "util/http/plain_http.h"
#include "util/result.h"

namespace kev::ops::retouch {

// Whether a session token may be sent to this address: over https, or over plain http to a
// loopback, private or link-local address or a listed host, directly or through a proxy that
// is itself such a host. listed_hosts: the studio's own host names for plain http (comma- or
// space-separated, compared without case).
using TokenRoute = http::PlainHttpRoute;
TokenRoute token_route(const std::string& url, const std::string& listed_hosts = {});
bool token_may_travel(const std::string& url, const std::string& listed_hosts = {});

struct FetchOutcome {
    enum class Kind { Written, Expired, Failed, WriteFailed };
    Kind kind = Kind::Failed;
    std::string error;         // the cause, in the user's words
    std::string written_name;  // Written: the name the result went under
    bool beside = false;       // Written: the frame's own name was taken by another file
};

class RetouchService {
  public:
    // base: the service's address without a trailing slash (api::Config::retouch_base).
    RetouchService(const api::ApiClient& client, std::string base);

    const std::string& base() const { return base_; }
    // Fails with the user's text when the session token may not go to the service's address.
    Status check_address() const;
    const api::ApiClient& client() const { return client_; }

    Result<nlohmann::json> submit(const SubmitBody& body) const;
    Result<nlohmann::json> status(const std::vector<std::string>& ids) const;
    // The statuses of any number of jobs, a few dozen ids a request: one request naming
    // hundreds of jobs outgrows the request line a server takes.
    struct StatusAnswers {
        nlohmann::json items = nlohmann::json::object();  // merged "items" of the replies
        std::vector<std::string> unasked;                 // ids whose request failed
        std::vector<Error> failures;                      // one per failed request
    };
    StatusAnswers statuses(const std::vector<std::string>& ids) const;
    Result<nlohmann::json> health() const;
    // " (на сервере свободно {} ГБ)" or empty.
    std::string free_space_note() const;

    // Fetches a finished result ("out") into folder/name through a checked part file; a
    // file of the studio's under that name is kept and the result goes beside it. HTTP 404
    // means the result expired on the service.
    FetchOutcome fetch_result(const std::string& out, const std::filesystem::path& folder,
                              const std::string& name, PlacingHooks hooks = {}) const;

  private:
    Result<http::Request> authorized(const std::string& method, const std::string& url) const;

    const api::ApiClient& client_;
    std::string base_;
};

// A failed request to the service in the user's words: a status is named as a status
// ("сервер ответил 500"), a failed connection as "нет связи с сервером".
std::string service_error_text(const Error& e);
// The text of a submission's answer that is a gateway's rather than the service's (502, 503,
// 504, or an HTML page whatever the status): the packet left whole, and whether the service
// took it is not known. Nothing for an answer of the service's own (a 401 included).
std::optional<std::string> gateway_answer_text(const http::Response& reply);
// Whether the service answered the request with an HTTP error status (it is reachable).
bool answered_with_status(const Error& e);
// A failed status request as the end of a sentence: "сервер ретуши ответил 414 на запрос
// статуса" when it answered, else "сервер ретуши не отвечает".
std::string status_failure_phrase(const Error& e);

inline constexpr std::size_t STATUS_IDS_PER_REQUEST = 64;

// The base of the retouching service from the client's configuration.
std::string retouch_base_of(const api::ApiClient& client);
std::string retouch_base_of(const api::Config& config);

// The service's queue, asked with a client of its own (10 s limit, no token) from a copy of
// the settings: the window asks without holding the client, while «Войти» may read the
// settings file again under it. Absent when the service gives no usable answer.
std::optional<RetouchCapacity> retouch_capacity(const api::Config& config);

// "not_found" when the ownership question fails, else "not_found_foreign".
std::string classify_album_not_found(const api::ApiClient& client, std::uint64_t album_id);

}  // namespace kev::ops::retouch
