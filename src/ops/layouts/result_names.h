// The names below album/albumlayouts that a job's result may take, and the temporary names
// that a run's unfinished files have there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kev::ops::layouts {

// Why a result name ("/" form) may not be written, or nothing when it stays inside the folder:
// empty, holding NUL, ":" (a drive or a stream) or ".." anywhere, or beginning with "/".
std::optional<std::string> unsafe_result_name(const std::string& name);

// Why the folders of a result name cannot take the file: each must exist below folder and be
// a real folder, not a symbolic link.
std::optional<std::string> unusable_result_parents(const std::filesystem::path& folder,
                                                   const std::string& name);

// Removes what an interrupted earlier run left in album/albumlayouts (and its folders): plain
// files under this program's temporary names, nothing else. Only for a run that holds the
// order's layout-job lock: another run's unfinished files have the same names.
void remove_leftover_result_files(const std::filesystem::path& order_folder);

}  // namespace kev::ops::layouts
