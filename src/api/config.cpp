/*
 * Turns the JSON settings file of the base folder into a Config and words the refusals a user
 * reads when an address or the subscriber key cannot be used. load_config walks one table of keys,
 * cleans and checks the values that need it, and stops at the first fault. check_service_addresses
 * then judges the finished Config, including whether plain http is allowed to each service base.
 * The messages share a few fixed phrases by which is_settings_error recognises them, so their
 * wording is part of the logic.
 */
#include "api/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "platform/private_file.h"
#include "util/file_io.h"
#include "util/http/http_client.h"
#include "util/http/plain_http.h"
#include "util/http/proxy.h"
#include "util/json.h"
#include "util/json/edited_signs.h"

namespace kev::api {

namespace {

// Ties a key of the file to the Config member it fills, so that one loop in load_config can serve
// all the settings.
struct Key {
    const char* name;
    std::string Config::*field;
};

// A key of the file that is not listed here is ignored without an error, and a Config member left
// out of this table would keep its default whatever the file says.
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

// This phrase and the next stand in the middle of a refusal, so is_settings_error looks for them
// anywhere in the text. The four string_view phrases after them open a message and are matched
// only at its start.
constexpr const char* NOT_TO_HOST = "пароль и токен сессии туда не отправляются";
constexpr const char* NOT_THROUGH_PROXY = "пароль и токен сессии через него не отправляются";
constexpr std::string_view UNREADABLE = "не читается файл настроек ";
constexpr std::string_view KEY_EXPOSED = "ключ подписи hub_subscriber_key в файле настроек ";
constexpr std::string_view NOT_SET = "Адреса сервиса не заданы: ";
constexpr std::string_view NOT_FOUND = "Адрес сервера не найден: ";

// The addresses the program connects to, with the form each is to take. hub_url is not among
// them: it is read for older files only and never used.
struct AddressKey {
    const char* name;
    const char* form;
    bool service_api = false;  // one of the service's three bases, whose path is "/api"
};
constexpr AddressKey ADDRESS_KEYS[] = {
    {"site_base", "https://сервер/api", true},    {"primary_base", "https://сервер/api", true},
    {"reserve_base", "https://сервер/api", true}, {"retouch_base", "http://сервер:порт"},
    {"update_base", "https://сервер/путь"},
};

// Null means the key holds no address to be checked, as with ca_file or the topics. Otherwise the
// pointer leads into the constant table, so it stays valid and nobody owns it.
const AddressKey* address_key(std::string_view name) {
    for (const auto& k : ADDRESS_KEYS) {
        if (name == k.name)
            return &k;
    }
    return nullptr;
}

// Compared by hand: the bytes of a UTF-8 letter, negative where char is signed, are simply no
// blanks here, while std::isspace would need a cast first and follows the locale.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Blanks a copy from a letter or a web page brings along, the no-break space included.
std::string_view trim_blanks(std::string_view s) {
    // Each turn takes one blank off one end, so mixed runs such as space, no-break space, tab are
    // peeled off in whatever order they come. The no-break space is two bytes in UTF-8, hence the
    // steps of 2. An input of blanks alone ends up empty.
    for (;;) {
        if (!s.empty() && is_blank(s.front()))
            s.remove_prefix(1);
        else if (!s.empty() && is_blank(s.back()))
            s.remove_suffix(1);
        else if (s.starts_with("\xC2\xA0"))
            s.remove_prefix(2);
        else if (s.ends_with("\xC2\xA0"))
            s.remove_suffix(2);
        else
            return s;
    }
}

// load_config asks this only about a value that is no object, so the default branch is left for a
// string.
std::string json_kind(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "true или false";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return "число";
        case nlohmann::json::value_t::array:
            return "список [ … ]";
        default:
            return "строка";
    }
}

// The service answers under "/api" alone: a host without it takes the password to a page
// that is no part of the service.
constexpr std::string_view API_PATH = "/api";

std::optional<std::string> api_path_fault(std::string_view url) {
    std::string_view rest = url.substr(url.find("://") + 3);
    const auto path_at = rest.find_first_of("/?#");
    std::string_view path =
        path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == API_PATH)
        return std::nullopt;
    if (path.empty() || path == "/")
        return fmt::format("в адресе «{}» нет пути {}", url, API_PATH);
    return fmt::format("адрес «{}» ведёт на путь «{}», а не на {}", url, path, API_PATH);
}

// An invisible sign reads on the screen as the address without it, so the fault names the sign
// and the place it stands in, as the file's own layout faults do.
std::optional<std::string> invisible_sign_fault(std::string_view url) {
    const auto sign = kev::json::find_invisible_sign(url);
    if (!sign)
        return std::nullopt;
    std::string place;
    if (sign->at == 0)
        place = fmt::format("в начале адреса «{}»", url);
    else if (sign->at + sign->size == url.size())
        place = fmt::format("в конце адреса «{}»", url);
    else
        place = fmt::format("в адресе «{}» после «{}»", url, url.substr(0, sign->at));
    return fmt::format("{} {}", place, kev::json::invisible_sign_fault_text(*sign));
}

// What is wrong with one address as written, once the blanks around it are gone.
std::optional<std::string> address_fault(const AddressKey& key, std::string_view url) {
    if (url.empty())
        return fmt::format("адрес пуст — нужен полный адрес вида {}", key.form);
    // Looked for before the general test of the form, so that the user is told the sign and its
    // place and not merely that the address is miswritten.
    if (auto invisible = invisible_sign_fault(url))
        return invisible;
    // The no-break space needs its own search, because the test below sees one byte at a time and
    // neither of its two bytes is a blank alone.
    const bool inner_blank = url.find("\xC2\xA0") != std::string_view::npos ||
                             std::any_of(url.begin(), url.end(), [](char c) {
                                 // Without the cast a byte such as 0xD0 would be negative where
                                 // char is signed, and every Cyrillic letter would pass for a
                                 // control character.
                                 return is_blank(c) || static_cast<unsigned char>(c) < 0x20;
                             });
    const bool backslash = url.find('\\') != std::string_view::npos;
    // A blank or a backslash is a fault whatever origin_of makes of the address. If both are
    // present, the message names the blank.
    if (inner_blank || backslash || !http::origin_of(url)) {
        return fmt::format("адрес «{}» записан с ошибкой{} — нужен полный адрес вида {}", url,
                           inner_blank ? " (внутри пробел)"
                           : backslash ? " (в нём «\\» вместо «/»)"
                                       : "",
                           key.form);
    }
    // Comes last, since api_path_fault counts on an address whose form has already been accepted.
    if (key.service_api) {
        if (auto fault = api_path_fault(url))
            return fmt::format("{} — нужен полный адрес вида {}", *fault, key.form);
    }
    return std::nullopt;
}

// "https://сервер/api/" is how an address is most often pasted; the program joins "/login"
// and the like to it, so the slashes that end its path go (the host's own stay).
std::string without_trailing_slashes(std::string url) {
    const auto scheme = url.find("://");
    const auto path = scheme == std::string::npos ? scheme : url.find('/', scheme + 3);
    while (path != std::string::npos && url.size() > path && url.back() == '/')
        url.pop_back();
    return url;
}

// The service gives the subscriber key as 43 letters and digits, used as its bytes: a key of
// any other form is refused here, before a job is posted, not by the event hub after it.
constexpr std::size_t SUBSCRIBER_KEY_LENGTH = 43;

// Only ASCII counts: a Cyrillic letter that looks like a Latin one has bytes outside all three
// ranges, so it is found and named as foreign.
bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Russian plural forms: 1, 21 and 101 take the first, 2 to 4 and 42 the second, the rest the
// third. The tests of n % 100 take out 11 to 14, which end like 1 to 4 but go with the third form.
std::string signs_word(std::size_t n) {
    if (n % 10 == 1 && n % 100 != 11)
        return "знак";
    if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14))
        return "знака";
    return "знаков";
}

// The first sign of the key that is no letter or digit, as a person sees it.
std::string foreign_sign(std::string_view from) {
    // from must not be empty, as front() is read at once; subscriber_key_fault passes the key from
    // its first foreign byte on.
    const auto lead = static_cast<unsigned char>(from.front());
    // Blanks are tested before control characters, because tab and line breaks also lie below 0x20
    // and would get the less helpful name.
    if (is_blank(from.front()) || from.starts_with("\xC2\xA0"))
        return "пробел";
    if (lead < 0x20 || lead == 0x7F)
        return "управляющий знак";
    if (lead < 0x80)
        return fmt::format("знак «{}»", from.front());
    if (kev::json::invisible_sign_at_start(from))
        return "невидимый знак";
    // The lead byte tells how many bytes the UTF-8 character takes, so it is quoted whole: 0xD0
    // gives 2, 0xE2 gives 3. A stray continuation byte counts as 1.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return fmt::format("знак «{}»", from.substr(0, std::min(length, from.size())));
}

// Foreign signs are reported before the length, since size() counts bytes: 43 visible signs with
// one Cyrillic letter among them make 44 bytes, and a message about the length would puzzle the
// user. An empty key would be refused here for its length, so load_config does not pass one.
std::optional<std::string> subscriber_key_fault(std::string_view key) {
    std::string what;
    const auto foreign = std::find_if_not(key.begin(), key.end(), is_ascii_alnum);
    if (foreign != key.end()) {
        what =
            "внутри " + foreign_sign(key.substr(static_cast<std::size_t>(foreign - key.begin())));
    } else if (key.size() != SUBSCRIBER_KEY_LENGTH) {
        // By now each byte is an ASCII letter or digit, so size() is the number of signs the user
        // sees.
        what = fmt::format("в нём {} {}", key.size(), signs_word(key.size()));
    } else {
        return std::nullopt;
    }
    return fmt::format(
        "ключ подписи записан с ошибкой ({}) — нужны ровно {} латинские буквы и "
        "цифры, как их дал сервис",
        what, SUBSCRIBER_KEY_LENGTH);
}

std::string fault_text(const kev::json::TextFault& f) {
    if (f.line == 0)
        return f.top_key.empty() ? f.what : fmt::format("ключ {}: {}", f.top_key, f.what);
    const std::string where = fmt::format("строка {}, позиция {}", f.line, f.column);
    if (f.top_key.empty())
        return fmt::format("ошибка в записи JSON ({}): {}", where, f.what);
    return fmt::format("ошибка в записи JSON ({}) в ключе {} или сразу после него: {}", where,
                       f.top_key, f.what);
}

// The subscriber key signs tokens for any job's events: like the key of the data protection,
// it is not kept in a file other users of the machine can read.
Status check_key_is_private(const std::filesystem::path& path) {
    std::error_code ec;
    // status follows a link, so the permissions are those of the file that really holds the key.
    // If they cannot be read, the file is refused just like an open one.
    const auto mode = std::filesystem::status(path, ec).permissions();
    if (ec) {
        return fail(fmt::format("{}{}: права файла не прочитаны ({}) — {}", KEY_EXPOSED,
                                path.string(), fileio::os_error_text(ec),
                                platform::owner_only_fix(path)));
    }
    using std::filesystem::perms;
    // One bit for the group or for others is enough to refuse: 0600 leaves nothing after the mask,
    // while 0640 leaves 0040.
    const auto open_to_others = mode & (perms::group_all | perms::others_all);
    if (open_to_others == perms::none)
        return ok_status();
    return fail(fmt::format(
        "{}{} виден другим пользователям компьютера (права {:04o}): с ним подписываются на "
        "события любой задачи — {}",
        KEY_EXPOSED, path.string(), static_cast<unsigned>(mode & perms::mask),
        platform::owner_only_fix(path)));
}

}  // namespace

// The first fault ends the reading and no half-filled Config gets out. Keys the file lacks keep
// the defaults from the struct.
Result<Config> load_config(const std::filesystem::path& base_dir) {
    const auto path = base_dir / CONFIG_FILE;
    const std::string what = fmt::format("{}{}", UNREADABLE, path.string());
    std::error_code ec;
    // Only a clear "no such file" leads to the defaults. If exists itself fails, say on a folder
    // that may not be searched, ec is set and the code goes on to read_file, whose error reaches
    // the user.
    if (!std::filesystem::exists(path, ec) && !ec) {
        // A link left behind when its file moved is the studio's file gone astray, not a base
        // folder without settings: the defaults would name no service at all.
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
            const auto target = std::filesystem::read_symlink(path, ec);
            return fail(Error(fmt::format("это ссылка на {}, а такого файла нет — исправьте "
                                          "ссылку или положите на её место сам файл настроек",
                                          target.string()))
                            .context(what));
        }
        return Config{};
    }
    auto text = fileio::read_file(path, fileio::os_error_text);
    if (!text)
        return fail(Error(text.error()).context(what));
    auto v = kev::json::parse_edited(*text);
    if (!v)
        return fail(Error(fault_text(v.error())).context(what));
    if (!v->is_object()) {
        return fail(Error(fmt::format("в файле должен быть объект {{ … }} с ключами настроек, а "
                                      "не {}",
                                      json_kind(*v)))
                        .context(what));
    }
    Config c;
    for (const auto& k : KEYS) {
        auto it = v->find(k.name);
        if (it == v->end())
            continue;
        if (!it->is_string()) {
            return fail(Error(fmt::format("ключ {}: ожидалась строка", k.name)).context(what));
        }
        std::string value = it->get<std::string>();
        if (const auto* address = address_key(k.name)) {
            value = std::string(trim_blanks(value));
            if (auto fault = address_fault(*address, value)) {
                return fail(Error(fmt::format("ключ {}: {}", k.name, *fault)).context(what));
            }
            // The slashes go only after the check, so a fault quotes the address with the slashes
            // the user typed.
            value = without_trailing_slashes(std::move(value));
        } else if (k.field == &Config::hub_subscriber_key) {
            value = std::string(trim_blanks(value));
            // An empty key is accepted and means that none is set. As the blanks are trimmed
            // first, a value of spaces alone counts the same.
            if (auto fault = value.empty() ? std::nullopt : subscriber_key_fault(value))
                return fail(Error(fmt::format("ключ {}: {}", k.name, *fault)).context(what));
        }
        // Keys that are neither an address nor the subscriber key arrive here exactly as written,
        // blanks included.
        c.*k.field = std::move(value);
    }
    // The permissions matter only once the file really holds a key; without one it may stay
    // readable to others. The error goes back without the usual context, so that it opens with
    // KEY_EXPOSED.
    if (!c.hub_subscriber_key.empty()) {
        if (auto exposed = check_key_is_private(path); !exposed)
            return fail(std::move(exposed).error());
    }
    return c;
}

// The four opening phrases no longer match once anything is put before them, so a caller must pass
// the message with its beginning intact.
bool is_settings_error(std::string_view text) {
    return text.starts_with(UNREADABLE) || text.starts_with(KEY_EXPOSED) ||
           text.starts_with(NOT_SET) || text.starts_with(NOT_FOUND) ||
           text.find(NOT_TO_HOST) != std::string_view::npos ||
           text.find(NOT_THROUGH_PROXY) != std::string_view::npos;
}

// All three bases must pass, even if the next request needs only one. The first fault in the order
// of the table is the one reported.
Status check_service_addresses(const Config& config) {
    const std::pair<const char*, const std::string*> bases[] = {
        {"site_base", &config.site_base},
        {"primary_base", &config.primary_base},
        {"reserve_base", &config.reserve_base},
    };
    for (const auto& [key, url] : bases) {
        // load_config has tested the addresses it read, but the defaults and a Config filled in
        // code never went through it. api_path_fault below also relies on this test.
        if (!http::origin_of(*url)) {
            return fail(
                fmt::format("адрес {} «{}» записан с ошибкой — {}; нужен полный адрес вида "
                            "https://сервер/api в файле {}",
                            key, *url, NOT_TO_HOST, CONFIG_FILE));
        }
        if (auto fault = api_path_fault(*url)) {
            return fail(
                fmt::format("адрес {}: {} — {}; нужен полный адрес вида https://сервер/api "
                            "в файле {}",
                            key, *fault, NOT_TO_HOST, CONFIG_FILE));
        }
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
    // A name may be written with the final dot of the DNS root, so "vistrel.invalid." is treated
    // like "vistrel.invalid".
    if (host.ends_with('.'))
        host.remove_suffix(1);
    // The dot in ".invalid" keeps the match to a whole label: "srv2.vistrel.invalid" is a
    // placeholder, "notinvalid" is not.
    return host == "invalid" || host.ends_with(".invalid");
}

// The text has to open with NOT_SET, or is_settings_error will not know it for a settings message.
std::string addresses_not_set_text(const std::filesystem::path& base_dir, std::string_view url) {
    return fmt::format(
        "{}{} — заготовка по умолчанию, такого сервера нет. Впишите "
        "адреса, которые дал сервис (site_base, primary_base, reserve_base и другие), в "
        "{} рядом с программой: {}",
        NOT_SET, url, CONFIG_FILE, (base_dir / CONFIG_FILE).string());
}

std::string address_not_found_text(const std::filesystem::path& base_dir, std::string_view key,
                                   std::string_view url) {
    // If the address has no readable origin, the whole of it stands in the message where the host
    // name would.
    const auto origin = http::origin_of(url);
    return fmt::format(
        "{}имя {} не найдено ({} «{}») — проверьте адрес в {} рядом с программой: {}", NOT_FOUND,
        origin ? origin->host : std::string(url), key, url, CONFIG_FILE,
        (base_dir / CONFIG_FILE).string());
}

}  // namespace kev::api
