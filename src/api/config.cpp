#include "api/config.h"

#include <fmt/format.h>

#include "util/file_io.h"
#include "util/http/http_client.h"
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
    {"update_base", &Config::update_base},
    {"hub_url", &Config::hub_url},
    {"album_jobs_topic", &Config::album_jobs_topic},
    {"vin_jobs_topic", &Config::vin_jobs_topic},
    {"hub_subscriber_key", &Config::hub_subscriber_key},
    {"ca_file", &Config::ca_file},
};

}  // namespace

Result<Config> load_config(const std::filesystem::path& base_dir) {
    const auto path = base_dir / CONFIG_FILE;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec)
        return Config{};
    auto text = fileio::read_file(path);
    const std::string what = fmt::format("не читается файл настроек {}", path.string());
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
