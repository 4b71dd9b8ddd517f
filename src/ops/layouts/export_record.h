// The export's record of what it rendered: each layout's digest and size as Scribus read it.
// It lies in album/to_print beside the pages and is replaced only together with them, so the
// upload and the print kit can tell pages of the current layouts from pages of layouts that a
// later build replaced (file times say nothing once a copy tool has touched them).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kev::ops::layouts {

inline constexpr const char* EXPORT_RECORD_NAME = ".kev-export.json";

// By layout stem (the album folder name its pages go into): the SHA-256 of its bytes (hex).
using ExportRecord = std::map<std::string, std::string>;

// The object under `key` of the record in `to_print`; nothing when there is no record, it does
// not read, or the key holds no object.
std::optional<nlohmann::json> read_record_section(const std::filesystem::path& to_print,
                                                  const char* key);

std::string layout_digest(const std::string& bytes);
std::string export_record_text(const ExportRecord& record);

// Why the pages of the albums, by their folder names, are not known to be of their layouts in
// album/albumlayouts: a line for each layout the last export did not render, or that the
// record of the export is missing or does not read; each line ends in a line break. Nothing
// when they are; an album without a layout there has nothing to compare.
std::optional<std::string> stale_layouts_refusal(const std::filesystem::path& album,
                                                 const std::vector<std::string>& folders);

}  // namespace kev::ops::layouts
