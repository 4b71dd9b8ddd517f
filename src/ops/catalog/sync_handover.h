// What the pull of a synchronisation leaves for its push, so that the push need not read the
// disk again: on a catalog of 90,000 photos, listing every teacher folder and decoding every
// school's records a second time was most of the push's time.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "ops/catalog/folder_listing.h"
#include "ops/catalog/journal.h"
#include "ops/catalog/manifest.h"

namespace kev::ops::catalog {

// The counters of one pull.
struct PullSummary {
    std::uint64_t cities_created = 0;
    std::uint64_t schools_created = 0;
    std::uint64_t teachers_created = 0;
    std::uint64_t photos_added = 0;
    std::uint64_t previews_downloaded = 0;
};

// When each school's records were last written, by school folder.
using RecordsTimes = std::map<std::filesystem::path, std::filesystem::file_time_type>;
// Taken before a run writes anything: a photo file written later was changed by the studio.
RecordsTimes records_times(const std::filesystem::path& root);

struct SyncHandover {
    // The teacher folders the pull walked, kept true to what it wrote and removed.
    TeacherListings teacher_listings;
    // The records of each school the pull settled, as it wrote them, by school folder; a
    // school the clean-up rewrote is not among them.
    std::map<std::filesystem::path, Manifest> manifests;
    // The journal's city list as the pull wrote it (once it did).
    std::optional<std::vector<CityDir>> journal_cities;
    // Teachers the service dropped whose folders the studio still holds photos in: their
    // records stay, and the push sends nothing of them.
    std::set<std::uint64_t> dropped_teachers;
    // The school records' times as they were before the pull wrote any.
    std::optional<RecordsTimes> records_times;
    // What the pull counted, and the teachers it took for new that the push found were its
    // own (the pull's text is told without them).
    PullSummary pulled;
    // The service's MD5 of each photo it lists with a picture other than its record's (one
    // replaced since): a replacement of that picture is on the service already.
    std::map<std::uint64_t, std::string> listed_md5;
    std::uint64_t teachers_not_new = 0;
    std::uint64_t schools_not_new = 0;
};

}  // namespace kev::ops::catalog
