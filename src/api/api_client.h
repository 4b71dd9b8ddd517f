// The client of the service API: three base addresses, the session token, one HTTP client,
// and the file-server channel state (primary "srv2" / reserve "srv3") with its notices.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/config.h"
#include "api/records.h"
#include "util/http/http_client.h"
#include "util/result.h"

namespace kev::api {

inline constexpr int HTTP_TIMEOUT_SECS = 180;

// Time limits of the client. The defaults are the service's; tests shorten them.
struct ClientTimeouts {
    std::chrono::milliseconds request{std::chrono::seconds(HTTP_TIMEOUT_SECS)};
    std::chrono::milliseconds login{std::chrono::seconds(30)};
    std::chrono::milliseconds probe{std::chrono::seconds(5)};
    // Least time between two probes of the primary server while on the reserve one.
    std::chrono::milliseconds probe_interval{std::chrono::seconds(60)};
    // Each move to the reserve server (the first failure of a run, or one right after a probe
    // found the primary back) doubles the wait before the next probe, counted from that
    // failure, up to this; a request the primary serves resets the wait.
    std::chrono::milliseconds probe_interval_max{std::chrono::minutes(10)};
};

// How a streamed getcat reply ended.
struct CatalogStreamEnd {
    enum class Kind {
        Complete,  // the whole body was handed over
        NotJson,   // a 2xx reply that is not JSON: value holds it by the reply rule
        TooLarge,  // the body is longer than the limit (declared says so when known)
        TimedOut,  // the server fell silent for longer than the request time-out
        CutShort,  // the connection ended before the body did
        Stopped,   // on_data asked to stop
    };
    Kind kind = Kind::Complete;
    std::uint64_t received = 0;             // body bytes handed over
    std::optional<std::uint64_t> declared;  // Content-Length, when the reply gave one
    nlohmann::json value;                   // for NotJson
};

class ApiClient {
  public:
    // Builds the client from base_dir/kevrolin.json (or the given config) and loads token.dat.
    // A kevrolin.json that cannot be read or parsed leaves the built-in addresses in place and
    // becomes the client's refusal(): none of its addresses is guessed at.
    // A failure to build the HTTP client stops the program with "http client".
    static std::unique_ptr<ApiClient> create(const std::filesystem::path& base_dir);
    static std::unique_ptr<ApiClient> create(const std::filesystem::path& base_dir,
                                             const Config& config);
    static std::unique_ptr<ApiClient> create(const std::filesystem::path& base_dir,
                                             const Config& config, const ClientTimeouts& timeouts);

    ApiClient(ApiClient&&) = delete;  // atomics and the notice lock stay put
    ApiClient(const ApiClient&) = delete;

    const std::string& site_base() const { return site_base_; }
    const std::string& primary_base() const { return primary_base_; }
    const std::string& reserve_base() const { return reserve_base_; }
    const std::filesystem::path& token_path() const { return token_path_; }
    const Config& config() const { return config_; }
    const http::Client& http() const { return http_; }
    const ClientTimeouts& timeouts() const { return timeouts_; }

    // Why this client sends nothing at all: kevrolin.json cannot be read, or an address would
    // show the password or the token to others (check_service_addresses). Every call fails
    // with this text before a byte leaves.
    const std::optional<std::string>& refusal() const { return refusal_; }

    // A client built from kevrolin.json reads it again, as create did: a file mended since (or
    // broken since) gives its addresses and its refusal as it stands now. Only with exclusive
    // access to the client, like the token; nothing changes while the file reads as before.
    void reread_settings();
    // The configuration and the refusal as of now, for a thread that does not hold the client.
    struct Settings {
        Config config;
        std::optional<std::string> refusal;
    };
    Settings settings_copy() const {
        std::lock_guard<std::mutex> guard(token_mu_);
        return {config_, refusal_};
    }

    // Read by whoever holds the client (the desktop's client lock), like every other call.
    const std::optional<std::string>& token() const { return token_; }
    // A copy taken under a small lock of the token's own, so that a thread that does not hold
    // the client (the desktop's UI thread) never waits for an operation that does.
    std::optional<std::string> token_copy() const {
        std::lock_guard<std::mutex> guard(token_mu_);
        return token_;
    }
    void set_token(std::optional<std::string> token) { store_token(std::move(token)); }
    void clear_token() { store_token(std::nullopt); }

    // --- routing and failover
    std::string route_url(const std::string& url) const;
    using RequestBuilder = std::function<http::Request(const std::string& url)>;
    // A request marked once that reached the primary whole and got no answer is not sent to
    // the reserve server; the channel still moves there for what follows.
    Result<http::Response, http::SendError> send_with_failover(const std::string& url,
                                                               const RequestBuilder& build) const;
    // Channel notices ("srv2 недоступен, …") go to the notice sink as they are raised; while
    // no sink is set they wait in the client. Setting a sink first hands it those that wait;
    // an empty sink makes them wait again.
    using NoticeSink = std::function<void(const std::string&)>;
    void set_notice_sink(NoticeSink sink);
    void push_notice(const std::string& text) const;
    std::vector<std::string> take_notices() const;
    bool on_reserve() const { return on_reserve_.load(); }
    bool outage_reported() const { return outage_reported_.load(); }

    // Whether the Bearer token may be sent to this URL: its scheme, host and port equal
    // those of one of the three bases.
    bool is_own_url(const std::string& url) const;

    // --- requests
    Result<nlohmann::json> request(const std::string& method, const std::string& path,
                                   const std::optional<std::string>& body) const;
    // request for a call that changes the service (stores, creates, charges): sent once,
    // never again by the HTTP layer or the failover; a reply lost after it left is an
    // ApiError whose reply_lost() holds, and the caller asks the service what it applied.
    Result<nlohmann::json> request_once(const std::string& method, const std::string& path,
                                        const std::optional<std::string>& body) const;
    Result<nlohmann::json> get_json(const std::string& url) const;
    Result<nlohmann::json> post_json(const std::string& url, const nlohmann::json& value) const;
    Result<std::string> download(const std::string& url) const;
    Result<nlohmann::json> send_and_parse(const http::Request& request) const;

    // --- account and order calls
    void load_token();
    // Errors are plain texts for the user.
    Result<void, std::string> login(const std::string& login, const std::string& password);
    Result<std::vector<Album>> albums(std::uint32_t page) const;
    Result<Tariff> get_rights(std::uint64_t id) const;
    Result<bool> is_user_album(std::uint64_t id) const;
    Result<nlohmann::json> copysort_files_sotr(std::uint64_t id) const;
    Result<std::map<std::string, nlohmann::json>> lr_status_quota() const;
    Result<std::optional<std::string>> fetch_catalog_file(const std::string& path,
                                                          int timeout_secs) const;

    // --- upload and catalog calls
    // POST primary_base/{id}/ptoserver with a chunk (a JSON array of photos) through the
    // failover, with the token when the client holds one; sent once (a lost reply is the
    // caller's to settle).
    Result<nlohmann::json> post_photo_chunk(std::uint64_t album_id,
                                            const nlohmann::json& chunk) const;
    // The same with the chunk's body already written as compact JSON.
    Result<nlohmann::json> post_photo_chunk_body(std::uint64_t album_id,
                                                 const std::string& body) const;
    // GET {id}/runvin on the site API: the service starts its search for unique portraits.
    Result<nlohmann::json> start_portrait_search(std::uint64_t album_id) const;
    // GET getcat on the site API: the service's teachers' catalog as it gives it.
    Result<nlohmann::json> get_catalog() const;
    // The same call with the body of a 2xx JSON reply handed to on_data piece by piece (at
    // most max_bytes of it) instead of being held; any other reply is read whole and goes
    // through the reply rule as get_catalog's would. The request has no limit on its whole
    // time, only on silence (the client's request time-out).
    Result<CatalogStreamEnd> stream_catalog(const std::function<bool(std::string_view)>& on_data,
                                            std::uint64_t max_bytes) const;
    // GET site_base/{id}/{what} with the token (none: the session error before sending), sent
    // once: the lists the copy and upload operations read ("getalbumphotos", "copyfiles", …).
    Result<nlohmann::json> get_order_list(std::uint64_t album_id, const std::string& what) const;

    // --- finishing calls on the primary file server, through the failover
    // POST {id}/uploadtemplate: the template file as the multipart part "sla".
    Result<nlohmann::json> upload_template(std::uint64_t album_id, const std::string& bytes,
                                           const std::string& file_name) const;
    // POST {id}/ltoserver: one album's finished pages, with the token when there is one.
    Result<nlohmann::json> post_layout_pages(std::uint64_t album_id,
                                             const nlohmann::json& album) const;

    // --- processed photos of the AI retouch on the primary file server
    // GET {id}/jpg/ready (token required): the list of processed files waiting.
    Result<nlohmann::json> ai_ready_list(std::uint64_t album_id) const;
    // GET ai/out/{file_name} under the server's root (its API base without the last segment).
    Result<std::string> download_ai_result(const std::string& file_name) const;
    // POST jpg/consumed (token required) with {"photo_ids": photo_ids}.
    Result<nlohmann::json> confirm_ai_results_taken(const nlohmann::json& photo_ids) const;

    // A GET with "Authorization: Bearer {token}" for url (token required); shared by the
    // calls above and by operations that build their own requests.
    Result<http::Request> authorized_get(const std::string& url) const;

  private:
    ApiClient(const std::filesystem::path& base_dir, const Config& config,
              const ClientTimeouts& timeouts, http::Client http);
    // send_with_failover, a send failure as ApiError::Network, the reply by the reply rule.
    Result<nlohmann::json> send_parsed(const std::string& url, const RequestBuilder& build) const;
    Result<nlohmann::json> request_sent_as(const std::string& method, const std::string& path,
                                           const std::optional<std::string>& body, bool once) const;
    bool is_primary_url(const std::string& url) const;
    std::string on_reserve_url(const std::string& primary_url) const;
    bool probe_primary() const;
    // Whether a request to url may go: not while kevrolin.json is refused, nor to a placeholder
    // host, which exists nowhere (the studio is told to name the service's addresses).
    Status usable(const std::string& url) const;
    void store_token(std::optional<std::string> token) {
        std::lock_guard<std::mutex> guard(token_mu_);
        token_ = std::move(token);
    }
    void lengthen_probe_wait() const;

    Config config_;
    std::optional<std::string> refusal_;
    bool from_file_ = false;  // built from kevrolin.json, which reread_settings reads again
    ClientTimeouts timeouts_;
    std::string site_base_;
    std::string primary_base_;
    std::string reserve_base_;
    std::filesystem::path token_path_;
    std::optional<std::string> token_;
    // Taken by every change of token_ and of the settings, and by the copies of them.
    mutable std::mutex token_mu_;
    http::Client http_;
    mutable std::atomic<std::uint64_t> last_probe_ms_{0};
    mutable std::atomic<std::uint64_t> probe_wait_ms_{0};  // the interval now in force
    mutable std::mutex notices_mu_;
    mutable std::vector<std::string> notices_;
    NoticeSink notice_sink_;  // guarded by notices_mu_
    mutable std::atomic<bool> on_reserve_{false};
    mutable std::atomic<bool> outage_reported_{false};
};

// Hands the client's notices to a sink for as long as it lives (an operation's log, say).
class ScopedNoticeSink {
  public:
    ScopedNoticeSink(ApiClient& client, ApiClient::NoticeSink sink) : client_(client) {
        client_.set_notice_sink(std::move(sink));
    }
    ~ScopedNoticeSink() { client_.set_notice_sink(nullptr); }
    ScopedNoticeSink(const ScopedNoticeSink&) = delete;
    ScopedNoticeSink& operator=(const ScopedNoticeSink&) = delete;

  private:
    ApiClient& client_;
};

// The message of an error reply whose body is an HTML page, not the API's answer.
inline constexpr const char* HTML_PAGE_REPLY_TEXT =
    "сервер вернул HTML-страницу вместо ответа API — обычно это значит, что заказа (или другой "
    "сущности) нет на этом сервере";
// The same for a 502 or 504: the gateway's own page, which says only that the service behind it
// did not answer in time (nothing of a missing order); and for a 503, that it is not available.
inline constexpr const char* GATEWAY_PAGE_REPLY_TEXT =
    "вместо ответа сервиса пришла HTML-страница шлюза — сервис за ним не ответил вовремя";
inline constexpr const char* UNAVAILABLE_PAGE_REPLY_TEXT =
    "вместо ответа сервиса пришла HTML-страница шлюза — сервис за ним сейчас недоступен";

// Reply rule shared by every call: 401, 2xx JSON/text, other statuses with their message.
Result<nlohmann::json> parse_api_response(const http::Response& response);
http::Request build_api_request(const ApiClient& client, const std::string& method,
                                const std::string& url, const std::optional<nlohmann::json>& body,
                                const std::optional<std::string>& token);
http::Request build_template_upload_request(const ApiClient& client, const std::string& url,
                                            const std::string& bytes, const std::string& file_name,
                                            const std::string& part_name);
Error no_connection_error(const http::SendError& error);

// The path part of a catalog file URL: every byte but ASCII letters, digits and "/"
// percent-encoded with upper-case hex digits.
std::string encode_catalog_path(const std::string& path);

// The user's text for an error: network-looking texts become "нет связи с сервером", and
// such texts with "404" become "данные на сервере уже недоступны (срок хранения истёк)".
std::string user_error_text(const Error& error);
std::string user_error_text_of_http_error(const http::SendError& error);
std::string user_error_text_of_message(const std::string& message);
// The error status a failed ApiClient::download was answered with; nothing when the server
// gave no answer.
std::optional<std::uint16_t> download_error_status(const Error& error);

}  // namespace kev::api
