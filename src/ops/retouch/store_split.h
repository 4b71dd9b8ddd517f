// The split of the single pending store of earlier versions into the orders' stores, read once
// in pieces: each entry's text goes as it stands into its order's new store file, and nothing
// but its "album_id" is read from it, so that a store of any size costs one pass and a few
// hundred kilobytes. Internal to the pending store.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kev::ops::retouch::store_detail {

enum class StreamSplit {
    Done,      // every entry is in the store file of its order (named ".split" in its folder)
    NotStore,  // the file does not read as a store: left as it is
    Fallback,  // a case for the whole-store split (a log to apply, too many orders)
};

// Writes "{order folder}/retouch_pending.json.split" for every order (and "none" for entries
// of no order) from the single store at `store`; on any result but Done, no ".split" file is
// left behind.
// groups: the folder names written, on Done.
StreamSplit split_store_stream(const std::filesystem::path& store,
                               const std::filesystem::path& stores_dir,
                               std::vector<std::string>& groups);

inline constexpr const char* SPLIT_SUFFIX = ".split";

}  // namespace kev::ops::retouch::store_detail
