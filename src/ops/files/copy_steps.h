// Steps shared by the copy operations: placing a list entry's destination inside the order
// folder and copying the entry's sources there, with the log lines for failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ops/engine/op_message.h"

namespace kev::ops::files {

// The order folder joined with the service's destination text, its parent folders created
// (failures ignored); absent when the text leads outside the order folder.
std::optional<std::filesystem::path> place_destination(const std::filesystem::path& order_folder,
                                                       const std::string& dst);

// The log line for a destination that place_destination refused.
void log_refused_destination(const OpSender& sender, const std::string& source,
                             const std::string& dst);

// Copies each source to the target copy_target_path gives for it, never writing outside the
// order folder; failures are logged as "Ошибка копирования …". Returns how many were copied.
std::uint64_t copy_sources(const std::filesystem::path& order_folder,
                           const std::vector<std::filesystem::path>& sources,
                           const std::filesystem::path& destination, const OpSender& sender);

// Creates album/cr3 and album/jpg in the order folder (failures ignored).
void create_album_raw_folders(const std::filesystem::path& order_folder);

}  // namespace kev::ops::files
