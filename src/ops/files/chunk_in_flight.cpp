#include "ops/files/chunk_in_flight.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

std::set<std::string> chunk_in_flight(const fs::path& order_folder) {
    std::set<std::string> out;
    const fs::path note = order_folder / CHUNK_IN_FLIGHT_NAME;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(note, ec)))
        return out;
    const auto text = fileio::read_file(note);
    if (!text)
        return out;
    const auto value = kev::json::parse(*text);
    if (!value || !value->is_object())
        return out;
    const auto keys = value->find("keys");
    if (keys == value->end() || !keys->is_array())
        return out;
    for (const auto& key : *keys)
        if (key.is_string())
            out.insert(key.get<std::string>());
    return out;
}

void note_chunk_in_flight(const fs::path& order_folder, const std::vector<std::string>& keys) {
    // Written whole under a temporary name: a link planted in its place is replaced, never
    // written through.
    (void)fileio::write_file_atomic(order_folder / CHUNK_IN_FLIGHT_NAME,
                                    kev::json::dump_compact(nlohmann::json{{"keys", keys}}) + "\n");
}

void clear_chunk_in_flight(const fs::path& order_folder) {
    std::error_code ec;
    fs::remove(order_folder / CHUNK_IN_FLIGHT_NAME, ec);
}

}  // namespace kev::ops::files
