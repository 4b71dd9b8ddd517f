// The order's durable note that the service's search for unique portraits is still to be
// started: set before the first chunk of an upload leaves, cleared once the service confirmed
// the search. An upload that stops between the two (a kill, a lost connection, a refused
// search) leaves the note, and the next upload starts the search even with nothing new to send.
#pragma once

#include <filesystem>

namespace kev::ops::files {

inline constexpr const char* PORTRAIT_SEARCH_OWED_NAME = ".kevrolin-portrait-search.owed";

bool portrait_search_owed(const std::filesystem::path& order_folder);
// A folder that takes no file keeps no note: the upload goes on as before.
void owe_portrait_search(const std::filesystem::path& order_folder);
void settle_portrait_search(const std::filesystem::path& order_folder);

}  // namespace kev::ops::files
