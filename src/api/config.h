// Configuration read from kevrolin.json in the base folder. Missing file or keys: defaults.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kev::api {

struct Config {
    std::string site_base = "https://vistrel.invalid/api";
    std::string primary_base = "https://srv2.vistrel.invalid/api";
    std::string reserve_base = "https://srv3.vistrel.invalid/api";
    std::string retouch_base = "http://127.0.0.1:8766";
    // Hosts (comma- or space-separated) the session token may reach over plain http besides
    // loopback, private and link-local addresses: a studio's retouching service by name.
    std::string retouch_plain_http_hosts;
    // The same for the password and the session token on site_base, primary_base and
    // reserve_base: the studio's own host names that may be reached over plain http.
    std::string plain_http_hosts;
    std::string update_base = "https://vistrel.invalid/kevrolin/update";
    std::string hub_url = "https://srv2.vistrel.invalid/.well-known/mercure";
    // Topic prefixes of the layout jobs; a job's topic is "{prefix}/{job id}".
    std::string album_jobs_topic = "https://srv2.vistrel.invalid/jobs/album";
    std::string vin_jobs_topic = "https://srv2.vistrel.invalid/jobs/vin";
    std::string hub_subscriber_key;  // no built-in secret
    std::string ca_file;             // extra trusted CA bundle (tests)

    bool operator==(const Config&) const = default;
};

inline constexpr const char* CONFIG_FILE = "kevrolin.json";

// Reads base_dir/kevrolin.json; a missing file gives the defaults, a broken one an error.
Result<Config> load_config(const std::filesystem::path& base_dir);

// Whether the password and the session token may go to site_base, primary_base and
// reserve_base: https, or plain http only to the studio's own network (loopback, private,
// link-local or listed in plain_http_hosts) and never through a proxy outside it. The error
// names the key, the address and what to change; nothing is to be sent while it stands.
Status check_service_addresses(const Config& config);
// Whether text is such a refusal or load_config's own error: the user is to read it as it
// stands, not as a lost connection, though it quotes an address or a path.
bool is_settings_error(std::string_view text);

// The defaults lie under the reserved ".invalid" domain, where no host exists: an address
// there means kevrolin.json does not name the service yet, not that the network is down.
bool is_placeholder_address(std::string_view url);

// What to tell a studio whose kevrolin.json (in base_dir) leaves url at a placeholder.
std::string addresses_not_set_text(const std::filesystem::path& base_dir, std::string_view url);

// What to tell a studio whose kevrolin.json (in base_dir) names under key an address whose
// server's name was not found: a mistyped address, not a missing connection.
std::string address_not_found_text(const std::filesystem::path& base_dir, std::string_view key,
                                   std::string_view url);

}  // namespace kev::api
