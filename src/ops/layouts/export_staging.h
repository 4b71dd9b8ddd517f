// Where Scribus renders: a folder of the run's own beside album/to_print that looks to the
// export script like the album folder (the album's other entries are links to the real ones).
// Its pages take the place of the old ones only once Scribus has finished every layout, so a
// stopped export leaves album/to_print as it was, and a stopped Scribus can never add pages to
// a later run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "ops/engine/op_message.h"
#include "util/result.h"

namespace kev::ops::layouts {

// In the album folder; the rest of the name is the run's own.
inline constexpr const char* EXPORT_STAGING_PREFIX = ".kev-export-";

// Makes a fresh staging folder with an empty to_print; the error is the user's text.
Result<std::filesystem::path, std::string> make_export_staging(const std::filesystem::path& album);

// Moves every file of staging/to_print to the same place below album/to_print, then deletes
// the old pages (jpg, jpeg) that the new ones did not replace, then puts `record` (what the
// export rendered) in place of the old one, then deletes the staging folder. Nothing is
// written or deleted through a link in album/to_print. Returns the number of old pages gone.
Result<std::uint64_t, std::string> commit_export(const std::filesystem::path& album,
                                                 const std::filesystem::path& staging,
                                                 const std::string& record);

// Whether commit_export got as far as moving pages: the staging folder then holds the rest of
// a complete export and must stay for settle_stopped_export.
bool export_move_begun(const std::filesystem::path& staging);

// What an earlier export left when it was stopped: its staging folder is dropped when Scribus
// had not finished (the old pages stay), or its move is completed when it had; either is said
// in one log line. Run only with the order's layout-job lock held.
void settle_stopped_export(const std::filesystem::path& album, const OpSender& sender);

}  // namespace kev::ops::layouts
