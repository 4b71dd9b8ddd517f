// The results a run or a resume has put into album/jpg whose pending entries are not removed
// yet. The pending store is written once a round, so a session killed after a result was
// renamed into place would otherwise still list the job, and the next one would take the
// frame for unsent (the result sent again, the original set beside it). A line is written
// before the rename; the file lies beside the pending store and shares its lock, under the
// name of the order's own record of the results (files::RETOUCH_PLACED_RECORD_NAME).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "ops/files/placement_record.h"
#include "ops/retouch/result_file.h"

namespace kev::ops::retouch {

using files::append_placed_line;
using files::holds_placed_result;
using files::PlacedResult;
using files::read_placed_lines;

// Notes that job id's result is about to take its place, flushed to disk before it returns.
// A failure is ignored: the result is still placed.
void note_placed_result(const std::filesystem::path& base_dir, const std::string& id,
                        const PlacedResult& result);

// Hooks that note job id's result for frame name before it is placed; on_step as in
// PlacingHooks. Just before, an original an earlier run put back into frame_folder goes into
// the reserve again, so that the result takes its place rather than land beside it.
PlacingHooks noting_placed_result(const std::filesystem::path& base_dir, const std::string& id,
                                  const std::string& name,
                                  const std::filesystem::path& frame_folder,
                                  std::function<void(std::string_view)> on_step = {});

// The noted results by job id; a line that does not read is skipped.
std::map<std::string, PlacedResult> load_placed_results(const std::filesystem::path& base_dir);

// Keeps the notes of the jobs the store still lists; the file goes with the last one. The
// caller holds the pending store's lock.
void prune_placed_results(const std::filesystem::path& base_dir, const nlohmann::json& items);

}  // namespace kev::ops::retouch
