// Construction, URL routing, the send step with failover, and the channel notices.
#include "api/api_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "util/clock.h"

namespace kev::api {

namespace {

// A kevrolin.json that cannot be read leaves the built-in addresses in place, refused.
ApiClient::Settings settings_in_file(const std::filesystem::path& base_dir) {
    auto config = load_config(base_dir);
    if (!config)
        return {Config{}, config.error().full()};
    ApiClient::Settings settings{std::move(*config), std::nullopt};
    if (auto addresses = check_service_addresses(settings.config); !addresses)
        settings.refusal = addresses.error().top();
    return settings;
}

Result<http::Client, std::string> http_client_for(const Config& config,
                                                  const ClientTimeouts& timeouts) {
    http::ClientOptions options;
    options.timeout = timeouts.request;
    options.ca_file = config.ca_file;
    return http::Client::create(options);
}

}  // namespace

std::unique_ptr<ApiClient> ApiClient::create(const std::filesystem::path& base_dir) {
    auto settings = settings_in_file(base_dir);
    auto client = create(base_dir, settings.config);
    client->refusal_ = std::move(settings.refusal);
    client->from_file_ = true;
    return client;
}

void ApiClient::reread_settings() {
    if (!from_file_)
        return;
    auto now = settings_in_file(token_path_.parent_path());
    if (now.config == config_ && now.refusal == refusal_)
        return;
    std::optional<http::Client> http;
    if (now.config.ca_file != config_.ca_file) {
        auto made = http_client_for(now.config, timeouts_);
        if (!made) {
            now.refusal = fmt::format("не удалось создать HTTP-клиент для ca_file {}: {}",
                                      now.config.ca_file, made.error());
        } else {
            http.emplace(std::move(made).value());
        }
    }
    std::lock_guard<std::mutex> guard(token_mu_);
    site_base_ = now.config.site_base;
    primary_base_ = now.config.primary_base;
    reserve_base_ = now.config.reserve_base;
    config_ = std::move(now.config);
    refusal_ = std::move(now.refusal);
    if (http)
        http_ = std::move(*http);
}

std::unique_ptr<ApiClient> ApiClient::create(const std::filesystem::path& base_dir,
                                             const Config& config) {
    return create(base_dir, config, ClientTimeouts{});
}

std::unique_ptr<ApiClient> ApiClient::create(const std::filesystem::path& base_dir,
                                             const Config& config, const ClientTimeouts& timeouts) {
    auto http = http_client_for(config, timeouts);
    if (!http) {
        std::fputs("http client\n", stderr);
        std::exit(1);
    }
    std::unique_ptr<ApiClient> client(
        new ApiClient(base_dir, config, timeouts, std::move(http.value())));
    if (auto addresses = check_service_addresses(config); !addresses)
        client->refusal_ = addresses.error().top();
    client->load_token();
    return client;
}

ApiClient::ApiClient(const std::filesystem::path& base_dir, const Config& config,
                     const ClientTimeouts& timeouts, http::Client http)
    : config_(config),
      timeouts_(timeouts),
      site_base_(config.site_base),
      primary_base_(config.primary_base),
      reserve_base_(config.reserve_base),
      token_path_(base_dir / "token.dat"),
      http_(std::move(http)),
      probe_wait_ms_(static_cast<std::uint64_t>(timeouts.probe_interval.count())) {}

Status ApiClient::usable(const std::string& url) const {
    if (refusal_)
        return fail(*refusal_);
    if (is_placeholder_address(url)) {
        // Named by the address the studio is to write, not by the whole request.
        std::string named = url;
        for (const std::string* base : {&site_base_, &primary_base_, &reserve_base_}) {
            if (!base->empty() && url.starts_with(*base)) {
                named = *base;
                break;
            }
        }
        return fail(addresses_not_set_text(token_path_.parent_path(), named));
    }
    return ok_status();
}

bool ApiClient::is_own_url(const std::string& url) const {
    const auto origin = http::origin_of(url);
    if (!origin)
        return false;
    for (const auto* base : {&site_base_, &primary_base_, &reserve_base_}) {
        if (http::origin_of(*base) == origin)
            return true;
    }
    return false;
}

// A URL lies under primary_base only when the base is followed by the end of the URL, a "/"
// or a "?": "https://srv2.host/api2/..." is not under "https://srv2.host/api".
bool ApiClient::is_primary_url(const std::string& url) const {
    if (primary_base_.empty() || url.compare(0, primary_base_.size(), primary_base_) != 0) {
        return false;
    }
    if (url.size() == primary_base_.size())
        return true;
    const char next = url[primary_base_.size()];
    return next == '/' || next == '?';
}

std::string ApiClient::on_reserve_url(const std::string& primary_url) const {
    return reserve_base_ + primary_url.substr(primary_base_.size());
}

// True when the primary server answers again (any status but 502 and 504).
bool ApiClient::probe_primary() const {
    http::Request probe;
    probe.method = "GET";
    probe.url = primary_base_ + "/";
    probe.timeout = timeouts_.probe;
    auto reply = http_.send(probe);
    if (!reply)
        return false;
    return reply->status != 502 && reply->status != 504;
}

std::string ApiClient::route_url(const std::string& url) const {
    if (!on_reserve_.load())
        return url;
    const std::uint64_t last = last_probe_ms_.load();
    const std::uint64_t now = clock::now_ms();
    const std::uint64_t elapsed = last > now ? 0 : now - last;
    const std::uint64_t interval = probe_wait_ms_.load();
    if (elapsed >= interval) {
        std::uint64_t expected = last;
        if (last_probe_ms_.compare_exchange_strong(expected, clock::now_ms()) && probe_primary()) {
            if (on_reserve_.exchange(false)) {
                push_notice("srv2 снова доступен — возврат на прямой контур");
            }
            // The outage is over only once a request gets through (send_with_failover).
            return url;
        }
    }
    return is_primary_url(url) ? on_reserve_url(url) : url;
}

Result<http::Response, http::SendError> ApiClient::send_with_failover(
    const std::string& url, const RequestBuilder& build) const {
    const std::string routed = route_url(url);
    const http::Request request = build(routed);
    auto first = http_.send(request);
    const bool primary = is_primary_url(routed);
    if (!first) {
        if (!primary)
            return first;
        // A request that changes the service and left whole may have been applied: the
        // channel moves to the reserve for what follows, but this one is not sent again.
        const bool maybe_applied = request.once && first.error().request_sent;
        // The switch to the reserve starts the wait for the next probe, be it the first
        // failure of the run or one right after a probe found the primary back: a primary
        // that answers the probe but not the request costs one time-out, not two.
        if (!on_reserve_.exchange(true)) {
            push_notice("srv2 недоступен, работаю через резервный канал srv3");
            lengthen_probe_wait();
        }
        if (maybe_applied)
            return first;
        auto second = http_.send(build(on_reserve_url(routed)));
        if (!second) {
            if (!outage_reported_.exchange(true)) {
                push_notice("сервер недоступен по обоим каналам (srv2 и srv3)");
            }
        }
        return second;
    }
    if (primary) {
        probe_wait_ms_.store(static_cast<std::uint64_t>(timeouts_.probe_interval.count()));
    }
    if (primary && outage_reported_.exchange(false)) {
        push_notice("связь с сервером восстановлена");
    }
    return first;
}

// A server that takes connections and never answers passes every probe but fails each
// request after the whole time-out: it is given ever longer before the next probe, counted
// from this failure, so a run pays that time-out once rather than once per request.
void ApiClient::lengthen_probe_wait() const {
    const auto most = static_cast<std::uint64_t>(timeouts_.probe_interval_max.count());
    const std::uint64_t wait = probe_wait_ms_.load();
    probe_wait_ms_.store(std::min(most, std::max<std::uint64_t>(wait * 2, 1)));
    std::uint64_t expected = last_probe_ms_.load();
    last_probe_ms_.compare_exchange_strong(expected, clock::now_ms());
}

void ApiClient::set_notice_sink(NoticeSink sink) {
    std::lock_guard lock(notices_mu_);
    notice_sink_ = std::move(sink);
    if (!notice_sink_)
        return;
    for (const auto& waiting : notices_)
        notice_sink_(waiting);
    notices_.clear();
}

// The sink runs under the lock, so notices raised by two threads reach it in one order.
void ApiClient::push_notice(const std::string& text) const {
    std::lock_guard lock(notices_mu_);
    if (notice_sink_)
        notice_sink_(text);
    else
        notices_.push_back(text);
}

std::vector<std::string> ApiClient::take_notices() const {
    std::lock_guard lock(notices_mu_);
    std::vector<std::string> out;
    out.swap(notices_);
    return out;
}

}  // namespace kev::api
