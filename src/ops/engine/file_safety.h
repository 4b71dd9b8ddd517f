// File steps that keep every frame's original: moves into the reserve that never replace, and
// checked result files that never destroy the file they take the place of.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kev::ops {

// Renames from → to, failing (EEXIST) when anything is at `to`. The error is the system's
// text.
Status move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The reserve folder of a frame folder: its sibling named "{name}.bak".
std::filesystem::path reserve_folder_of(const std::filesystem::path& frame_folder);

inline constexpr std::uint64_t RESULT_MAX_BYTES = 256ull * 1024 * 1024;

// Checks a whole result body: non-empty, at most RESULT_MAX_BYTES, a JPEG that decodes to
// its end.
Status check_result_bytes(std::string_view bytes);

// Why a frame file cannot be sent, in Russian; nothing when it is a readable plain file.
std::optional<std::string> frame_unreadable_text(const std::filesystem::path& path);

// A name beside `name` in folder that nothing holds: "{stem}{tag}{ext}", then
// "{stem} (2){tag}{ext}" and so on, the stem shortened (at a character boundary) so that the
// name fits in 255 bytes. tag may be empty only when a number follows.
std::string free_name_beside(const std::filesystem::path& folder, const std::string& name,
                             const std::string& tag, const std::string& ext);

// The folder beside a frame folder where a file that a processed photo replaced is set
// aside: "{name}.replaced". Nothing of the retouch reads it, so setting a file aside there
// changes no frame's standing as new or processed.
std::filesystem::path replaced_folder_of(const std::filesystem::path& frame_folder);

// "jpg.bak\X.jpg": a file of a folder inside the order's album folder as the log names it.
std::string album_place(const std::filesystem::path& folder, const std::string& name);

// Moves file into to_dir (created when missing) under a name nothing holds there,
// "{stem}{tag}{ext}" as free_name_beside gives it, and returns that place as the log names
// it: "jpg.replaced\X (заменён).jpg", inside the order's album folder. Never replaces a file;
// fails with the system's text when the file cannot be moved (or is gone).
Result<std::string> set_aside(const std::filesystem::path& file,
                              const std::filesystem::path& to_dir, const std::string& tag);

// Moves a frame into its reserve copy's place without replacing anything there. A reserve
// copy that already holds the frame's very bytes is its original: the frame's file goes.
Status move_into_reserve(const std::filesystem::path& frame,
                         const std::filesystem::path& reserve_copy);

// Whether two paths are plain files with the same bytes.
bool same_file_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether anything (a link included) is at the path; a plain file only.
bool exists_any(const std::filesystem::path& p);
bool is_regular(const std::filesystem::path& p);

}  // namespace kev::ops
