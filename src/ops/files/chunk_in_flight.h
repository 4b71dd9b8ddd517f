// The order's durable note of the chunk an upload has sent and whose reply has not come yet:
// written before the chunk leaves, removed once its reply came. An upload killed in between
// leaves the note, and the next one knows that the service may still be storing those photos
// although its list does not show them yet: sent again at once, each would be stored twice.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kev::ops::files {

inline constexpr const char* CHUNK_IN_FLIGHT_NAME = ".kevrolin-upload-chunk.pending";

// The keys of the noted chunk; empty when there is no note or it does not read.
std::set<std::string> chunk_in_flight(const std::filesystem::path& order_folder);
// A folder that takes no file keeps no note: the upload goes on as before.
void note_chunk_in_flight(const std::filesystem::path& order_folder,
                          const std::vector<std::string>& keys);
void clear_chunk_in_flight(const std::filesystem::path& order_folder);

}  // namespace kev::ops::files
