// The service's records: an order (Album), its rights (Tariff) and quotas, and album.info.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace kev::api {

struct Album {
    std::uint64_t id = 0;
    std::string title;
    std::string org_name;
    std::string org_address;
    std::string album_title;
    std::string status;
    std::uint64_t id_status = 0;
    std::uint64_t city_id = 0;
    std::uint64_t org_id = 0;
    std::string start_date;
    bool operator==(const Album&) const = default;
};

struct QuotaKind {
    std::optional<std::int64_t> limit;
    std::int64_t used = 0;
    bool operator==(const QuotaKind&) const = default;
};

struct Tariff {
    std::string title;
    std::string price;
    std::int64_t uch_make = 0;
    std::int64_t aicrop = 0;
    std::int64_t ailr = 0;
    std::int64_t retouch_access = 0;
    std::int64_t uch_cat = 0;
    std::int64_t active = 0;
    std::int64_t isdemo = 1;
    std::string ua_pay_sum;
    std::int64_t pay_sum = 0;
    std::int64_t pay_need = 0;
    std::int64_t isfree = 0;
    std::map<std::string, QuotaKind> quota;
    bool operator==(const Tariff&) const = default;
};

// Reads a record from raw JSON text with the strict rules (duplicate keys, exact types).
Result<Album> album_from_json_text(std::string_view text);
Result<Tariff> tariff_from_json_text(std::string_view text);
// The same from an already parsed value (duplicate keys cannot be seen there any more).
Result<Album> album_from_json(const nlohmann::json& value);
Result<Tariff> tariff_from_json(const nlohmann::json& value);

// The default Tariff: empty title, price and ua_pay_sum "0", isdemo 1, the rest 0.
Tariff default_tariff();
Tariff tariff_or_default(const Result<Tariff>& read);

// Compact album.info text, keys in field order.
std::string album_info_text(const Album& album);
// The order of the folder's album.info. Refused as "нет прав на чтение …" when the account may
// not read the folder or the file, as "в каталоге нет файла …" when it is missing or does not
// read as UTF-8.
Result<Album> read_album_info(const std::filesystem::path& dir);
Status write_album_info(const std::filesystem::path& dir, const Album& album);

// Free part of the quota of `kind`, absent when there is no limit.
std::optional<std::uint64_t> lookup_quota(const nlohmann::json& quota_object,
                                          const std::string& kind);

}  // namespace kev::api
