// The JPG export of the order's layouts: Scribus renders album/albumlayouts into pages below
// album/to_print with an export script that the service supplies.
#pragma once

#include <cstddef>
#include <filesystem>

#include "api/api_client.h"
#include "ops/engine/op_message.h"

namespace kev::ops::layouts {

inline constexpr std::size_t GETSC_REPLY_MAX_CHARS = 120;
inline constexpr std::size_t SCRIBUS_ERROR_MAX_CHARS = 300;
inline constexpr std::size_t TRACEBACK_MAX_CHARS = 400;

// The program started for the export, looked up in the search path.
inline constexpr const char* SCRIBUS_PROGRAM = "scribus";
inline constexpr const char* EXPORT_SCRIPT_NAME = "scribus_export.py";

// Finds Scribus, fetches the script, deletes the old pages, runs Scribus headless in base_dir
// under a UTF-8 locale that is installed, and judges its exit code, its output and the pages
// it left. Blocks until Scribus exits; ends with one Done.
void export_layouts_to_jpg(const api::ApiClient& client, const std::filesystem::path& order_dir,
                           const std::filesystem::path& base_dir, const OpSender& sender);

}  // namespace kev::ops::layouts
