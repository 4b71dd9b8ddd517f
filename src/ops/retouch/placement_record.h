// The order's records of what the program placed into album/jpg, kept with the question of
// which frame is which (ops/files/frame_standing.h); the retouch writes them under these names.
#pragma once

#include "ops/files/placement_record.h"

namespace kev::ops::retouch {

using files::ai_placement_record_of;
using files::append_placement_line;
using files::PlacedFiles;
using files::PlacementEntry;
using files::read_placement_record;
using files::RETOUCH_PLACED_RECORD_NAME;
using files::retouch_placement_record_of;

}  // namespace kev::ops::retouch
