#include "ops/files/chunk_in_flight.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::files {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

constexpr const char* LEFT_AT_KEY = "sent_at";  // seconds since 1970, UTC

// When the note was written; now when its time cannot be read, so that a wait runs whole.
system_clock::time_point written_at(const fs::path& note) {
    std::error_code ec;
    const auto when = fs::last_write_time(note, ec);
    if (ec)
        return system_clock::now();
    return std::chrono::time_point_cast<system_clock::duration>(
        fs::file_time_type::clock::to_sys(when));
}

// The keys and the time of a note's text; nothing when it does not read as a note.
std::optional<ChunkInFlight> read_note(const std::string& text) {
    const auto value = kev::json::parse(text);
    if (!value || !value->is_object())
        return std::nullopt;
    const auto keys = value->find("keys");
    if (keys == value->end() || !keys->is_array() || keys->empty())
        return std::nullopt;
    ChunkInFlight note;
    for (const auto& key : *keys) {
        if (!key.is_string())
            return std::nullopt;
        note.keys.insert(key.get<std::string>());
    }
    if (const auto at = value->find(LEFT_AT_KEY);
        at != value->end() && at->is_number_integer() && at->get<std::int64_t>() > 0) {
        note.left_at = system_clock::time_point(std::chrono::seconds(at->get<std::int64_t>()));
    }
    return note;
}

}  // namespace

std::optional<ChunkInFlight> chunk_in_flight(const fs::path& order_folder) {
    const fs::path note = order_folder / CHUNK_IN_FLIGHT_NAME;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(note, ec)))
        return std::nullopt;
    std::optional<ChunkInFlight> out;
    if (const auto text = fileio::read_file(note))
        out = read_note(*text);
    if (!out)
        out = ChunkInFlight{.keys = {}, .readable = false};
    if (out->left_at == system_clock::time_point{})
        out->left_at = written_at(note);
    return out;
}

void note_chunk_in_flight(const fs::path& order_folder, const std::vector<std::string>& keys,
                          system_clock::time_point left_at) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(left_at.time_since_epoch()).count();
    // Written whole under a temporary name: a link planted in its place is replaced, never
    // written through.
    (void)fileio::write_file_atomic(
        order_folder / CHUNK_IN_FLIGHT_NAME,
        kev::json::dump_compact(nlohmann::json{{"keys", keys}, {LEFT_AT_KEY, seconds}}) + "\n");
}

void clear_chunk_in_flight(const fs::path& order_folder) {
    std::error_code ec;
    fs::remove(order_folder / CHUNK_IN_FLIGHT_NAME, ec);
}

}  // namespace kev::ops::files
