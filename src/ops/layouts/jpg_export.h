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

// Takes the order's layout-job lock, finds Scribus, checks that the layouts' pictures are
// there, fetches the script and runs Scribus headless in base_dir under a UTF-8 locale that is
// installed, rendering into a folder of the run's own (the script file lies there too). Only
// when Scribus has finished every layout do its pages take the place of the old ones. Reports
// Progress(pages written, pages of the layouts) meanwhile and a line per finished layout.
// Blocks until Scribus exits; ends with one Done.
void export_layouts_to_jpg(const api::ApiClient& client, const std::filesystem::path& order_dir,
                           const std::filesystem::path& base_dir, const OpSender& sender);

}  // namespace kev::ops::layouts
