/*
 * Reads and updates per-frame expiry counts kept as JSON objects in two folders, the order's store
 * and the base folder. frame_resends sums both files, while count_expiry raises the order's count
 * and writes only that file. Its resend number equals the sum frame_resends gives once the write
 * has succeeded.
 */
#include "ops/retouch/expiry_counts.h"

#include <nlohmann/json.hpp>

#include "ops/files/placement_record.h"
#include "ops/retouch/lost_frames.h"
#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::retouch {

using nlohmann::json;

namespace {

// Read leniently: anything that is not an object of counts is none.
json counts_in(const std::filesystem::path& folder) {
    if (auto text = fileio::read_file(folder / EXPIRED_COUNTS_NAME)) {
        if (auto v = kev::json::parse(*text); v && v->is_object()) {
            return std::move(*v);
        }
    }
    return json::object();
}

std::uint64_t count_of(const json& counts, const std::string& name) {
    const auto it = counts.find(name);
    // A negative number, a fraction or a string counts as zero, so one bad entry does not spoil
    // the others.
    return it != counts.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

bool left_to_studio_here(const std::filesystem::path& frame_folder, const std::string& name) {
    for (const auto& e : files::read_placement_record(lost_frames_record_of(frame_folder))) {
        if (e.placed.name == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::map<std::string, std::uint64_t> frame_resends(const std::filesystem::path& store_dir,
                                                   const std::filesystem::path& base_dir) {
    std::map<std::string, std::uint64_t> out;
    for (const auto* folder : {&base_dir, &store_dir}) {
        const json counts = counts_in(*folder);
        for (auto it = counts.begin(); it != counts.end(); ++it) {
            out[it.key()] += count_of(counts, it.key());
        }
    }
    return out;
}

CountedExpiry count_expiry(const std::filesystem::path& store_dir,
                           const std::filesystem::path& base_dir,
                           const std::filesystem::path& frame_folder, const std::string& name) {
    json own = counts_in(store_dir);
    const std::uint64_t old = count_of(counts_in(base_dir), name);
    std::uint64_t losses = count_of(own, name);
    // Contains is tested rather than a zero count, so an entry already in the order's file blocks
    // the carry-over. With no entry, an old count of 2 and the frame in the record, losses become
    // 3 and resends 3 + 2 = 5.
    if (!own.contains(name) && old > 0 && left_to_studio_here(frame_folder, name)) {
        losses = old;
    }
    ++losses;
    own[name] = losses;
    (void)fileio::write_file_atomic(store_dir / EXPIRED_COUNTS_NAME,
                                    kev::json::dump_pretty(own, 2));
    return {losses, losses + old};
}

}  // namespace kev::ops::retouch
