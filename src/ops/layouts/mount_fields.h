// What the print kit reads of an album's mount.json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kev::ops::layouts {

struct MountFields {
    std::string name_album;
    std::string paper;
    std::string pages;
    std::uint64_t user_id = 0;
    std::uint64_t id_album = 0;
};

// Texts are taken as they are and JSON numbers as their number text (20, 20.5); anything
// else, or a document that is not an object, gives empty texts. The ids are non-negative
// JSON integers or texts of an unsigned decimal number with an optional leading "+"; 0
// otherwise.
MountFields read_mount_fields(const nlohmann::json& mount);

// Whether a value from the service can serve as exactly one folder name: not empty, not "."
// or "..", without "/", "\", NUL and without a drive letter in front ("C:").
bool is_single_folder_name(std::string_view name);

}  // namespace kev::ops::layouts
