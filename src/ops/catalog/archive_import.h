// The archive import: a folder tree of teachers' portraits (city folders, school folders named
// "{title}_{city_id}_{org_id}", teacher folders, photos) taken into the service's catalog. It
// sorts loose photos into teacher folders, creates or finds the teachers on the service,
// renames their folders after the service's ids and uploads the photos the service lacks.
// It reads and writes no catalog.json or journal. No command starts it in this version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/engine/op_message.h"

namespace kev::ops::catalog {

// One teacher photo the service already holds.
// A file of the archive that this run knows to hold a service photo, with its own size.
struct LocalTeacherPhoto {
    std::filesystem::path path;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

struct ServerTeacherPhoto {
    std::uint64_t photo_id = 0;
    std::optional<std::string> ihash;
    std::optional<std::string> hash;  // MD5 of the file
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // Set for a photo this run uploaded, or found already on the service under its name.
    std::optional<LocalTeacherPhoto> local;
};

// One school folder of the archive.
struct ArchiveSchool {
    std::string city_name;
    std::filesystem::path path;
    std::string name;
    std::uint64_t city_id = 0;
    std::uint64_t org_id = 0;
};

// One element of the create_teachers_batch reply.
struct CreatedTeacher {
    std::string fio;
    std::string city_title;
    std::string org_title;
    std::uint64_t id_city = 0;
    std::uint64_t id_org = 0;
    std::uint64_t id_sotr = 0;
};

// School folder → (id_city, id_org) as the service gave them; the first pair stays.
using SchoolServerIds = std::map<std::filesystem::path, std::pair<std::uint64_t, std::uint64_t>>;

// Elements that are objects with a non-negative integer photo_id; anything else is skipped.
std::vector<ServerTeacherPhoto> parse_getsotrph_reply(const nlohmann::json& reply);
// "result" as an array, or an object's values in key order; anything else gives nothing.
std::vector<CreatedTeacher> parse_created_teachers(const nlohmann::json& reply);

// The teacher's name a loose photo's stem spells: its first three words (split at white space,
// "_", "-" and ","), each capitalised; nothing with fewer than three words.
std::optional<std::string> fio_from_photo_name(std::string_view stem);

// Sends Log and Progress and exactly one Done.
void import_teachers_archive(const api::ApiClient& client, const std::filesystem::path& archive,
                             const OpSender& sender);

}  // namespace kev::ops::catalog
