// The order's durable note of the chunk an upload has sent and whose reply has not come yet:
// written before the chunk leaves, removed once its reply came. An upload killed in between
// leaves the note, and the next one knows that the service may still be storing those photos
// although its list does not show them yet: sent again at once, each would be stored twice.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kev::ops::files {

inline constexpr const char* CHUNK_IN_FLIGHT_NAME = ".kevrolin-upload-chunk.pending";

// What a note says.
struct ChunkInFlight {
    std::set<std::string> keys;
    // False for a note that is there but does not read (cut short, garbled): a chunk was in
    // flight all the same, and any photo about to go may be one of it.
    bool readable = true;
    // When the chunk left: the note's own time, else (a note of an earlier version, or one
    // that does not read) when the note was written, which was just before the chunk left.
    std::chrono::system_clock::time_point left_at{};

    bool may_hold(const std::string& key) const { return !readable || keys.contains(key); }
};

// The note of the order folder; nothing when there is none.
std::optional<ChunkInFlight> chunk_in_flight(const std::filesystem::path& order_folder);
// A folder that takes no file keeps no note: the upload goes on as before.
void note_chunk_in_flight(const std::filesystem::path& order_folder,
                          const std::vector<std::string>& keys,
                          std::chrono::system_clock::time_point left_at);
void clear_chunk_in_flight(const std::filesystem::path& order_folder);

}  // namespace kev::ops::files
