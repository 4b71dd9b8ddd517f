#include "api/config.h"

#include <fmt/format.h>

#include "util/file_io.h"
#include "util/http/http_client.h"
#include "util/http/plain_http.h"
#include "util/http/proxy.h"
#include "util/json.h"

namespace kev::api {

namespace {

struct Key {
    const char* name;
    std::string Config::*field;
};

constexpr Key KEYS[] = {
    {"site_base", &Config::site_base},
    {"primary_base", &Config::primary_base},
    {"reserve_base", &Config::reserve_base},
    {"retouch_base", &Config::retouch_base},
    {"retouch_plain_http_hosts", &Config::retouch_plain_http_hosts},
    {"plain_http_hosts", &Config::plain_http_hosts},
    {"update_base", &Config::update_base},
    {"hub_url", &Config::hub_url},
    {"album_jobs_topic", &Config::album_jobs_topic},
    {"vin_jobs_topic", &Config::vin_jobs_topic},
    {"hub_subscriber_key", &Config::hub_subscriber_key},
    {"ca_file", &Config::ca_file},
};

constexpr const char* NOT_TO_HOST = "пароль и токен сессии туда не отправляются";
constexpr const char* NOT_THROUGH_PROXY = "пароль и токен сессии через него не отправляются";
constexpr std::string_view UNREADABLE = "не читается файл настроек ";
}  // namespace

Result<Config> load_config(const std::filesystem::path& base_dir) {
    const auto path = base_dir / CONFIG_FILE;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec)
        return Config{};
    auto text = fileio::read_file(path);
    const std::string what = fmt::format("{}{}", UNREADABLE, path.string());
    if (!text)
        return fail(Error(text.error()).context(what));
    auto v = kev::json::parse_strict(*text);
    if (!v)
        return fail(Error(v.error()).context(what));
    if (!v->is_object())
        return fail(Error("ожидался JSON-объект").context(what));
    Config c;
    for (const auto& k : KEYS) {
        auto it = v->find(k.name);
        if (it == v->end())
            continue;
        if (!it->is_string()) {
            return fail(Error(fmt::format("ключ {}: ожидалась строка", k.name)).context(what));
        }
        c.*k.field = it->get<std::string>();
    }
    return c;
}

bool is_settings_error(std::string_view text) {
    return text.starts_with(UNREADABLE) || text.find(NOT_TO_HOST) != std::string_view::npos ||
           text.find(NOT_THROUGH_PROXY) != std::string_view::npos;
}

Status check_service_addresses(const Config& config) {
    const std::pair<const char*, const std::string*> bases[] = {
        {"site_base", &config.site_base},
        {"primary_base", &config.primary_base},
        {"reserve_base", &config.reserve_base},
    };
    for (const auto& [key, url] : bases) {
        switch (http::plain_http_route(*url, config.plain_http_hosts)) {
            case http::PlainHttpRoute::Allowed:
                break;
            case http::PlainHttpRoute::PublicHost:
                return fail(fmt::format(
                    "адрес {} {} открыт в интернет и не защищён (http без шифрования) — {}; "
                    "нужен https, адрес в локальной сети или имя хоста в ключе "
                    "plain_http_hosts файла {}",
                    key, *url, NOT_TO_HOST, CONFIG_FILE));
            case http::PlainHttpRoute::PublicProxy:
                return fail(fmt::format(
                    "запросы к {} {} идут по http без шифрования через прокси-сервер {} из "
                    "переменных окружения (http_proxy, all_proxy), а он открыт в интернет — {}; "
                    "нужен https, прокси в локальной сети или прямое соединение",
                    key, *url, http::proxy_host(http::proxy_for(*url)), NOT_THROUGH_PROXY));
        }
    }
    return ok_status();
}

bool is_placeholder_address(std::string_view url) {
    const auto origin = http::origin_of(url);
    if (!origin)
        return false;
    std::string_view host = origin->host;
    if (host.ends_with('.'))
        host.remove_suffix(1);
    return host == "invalid" || host.ends_with(".invalid");
}

std::string addresses_not_set_text(const std::filesystem::path& base_dir, std::string_view url) {
    return fmt::format(
        "Адреса сервиса не заданы: {} — заготовка по умолчанию, такого сервера нет. Впишите "
        "адреса, которые дал сервис (site_base, primary_base, reserve_base и другие), в "
        "{} рядом с программой: {}",
        url, CONFIG_FILE, (base_dir / CONFIG_FILE).string());
}

}  // namespace kev::api
