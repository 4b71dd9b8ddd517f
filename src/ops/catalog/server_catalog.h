// The service's teachers' catalog as getcat gives it, and the counts shown before a restore.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "util/result.h"

namespace kev::ops::catalog {

struct ServerPhoto {
    std::uint64_t id_photo = 0;
    std::string md5;
    std::string ihash;
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    std::optional<std::string> preview_url;  // an empty string is kept as empty
    bool orig = false;
    bool operator==(const ServerPhoto&) const = default;
};

struct ServerTeacher {
    std::uint64_t id_sotr = 0;
    std::string fio;
    std::vector<ServerPhoto> photos;
    bool operator==(const ServerTeacher&) const = default;
};

struct ServerOrg {
    std::uint64_t id_org = 0;
    std::string title;
    std::vector<ServerTeacher> teachers;
    bool operator==(const ServerOrg&) const = default;
};

struct ServerCity {
    std::uint64_t id_city = 0;
    std::string title;
    std::vector<ServerOrg> orgs;
    bool operator==(const ServerCity&) const = default;
};

struct ServerCatalog {
    std::vector<ServerCity> cities;
    bool operator==(const ServerCatalog&) const = default;
};

struct CatalogRestoreSummary {
    std::uint64_t new_cities = 0;
    std::uint64_t new_schools = 0;
    std::uint64_t new_teachers = 0;
    std::uint64_t new_photos = 0;
    bool has_local_files = false;
    bool operator==(const CatalogRestoreSummary&) const = default;
};

using CatalogText = Result<std::string, std::string>;

// A string "error" is the error text unchanged; without an array "cities" the error is
// "getcat: нет поля cities". Values of the wrong type read as their defaults.
Result<ServerCatalog, std::string> parse_getcat_reply(const nlohmann::json& reply);

// The longest getcat reply taken: far above the catalogs of the largest studios (about
// 240 bytes a photo).
inline constexpr std::uint64_t MAX_GETCAT_BYTES = std::uint64_t{1} << 30;

// GET getcat, its body read into the catalog as it arrives; a failed request gives
// "getcat: {}" with the user's text of its error. A body over max_bytes, a server that falls
// silent and a reply cut short each end with a text of their own.
Result<ServerCatalog, std::string> fetch_server_catalog(const api::ApiClient& client,
                                                        std::uint64_t max_bytes = MAX_GETCAT_BYTES);

// How many of the service's cities, schools, teachers and photos the local catalog lacks,
// and whether the folder already holds catalog files.
Result<CatalogRestoreSummary, std::string> catalog_restore_summary(
    const std::filesystem::path& root, const nlohmann::json& reply);
CatalogRestoreSummary catalog_restore_summary(const std::filesystem::path& root,
                                              const ServerCatalog& server);

}  // namespace kev::ops::catalog
