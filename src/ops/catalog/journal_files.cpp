/*
 * Decides which journal file an entry belongs to and writes those files. JournalLayout numbers
 * them, city folders in name order and the root file last, and everything that finds no city
 * folder falls to the root. write_journal_files goes through the numbers, makes one text at a time
 * and stages it, then settles the staged files in batches. The layout points into the city list it
 * was built from, which must outlive it unchanged.
 */
#include "ops/catalog/journal_files.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/catalog_tree.h"
#include "util/file_io.h"
#include "util/json/record_io.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

JournalLayout::JournalLayout(const fs::path& root, const std::vector<CityDir>& cities)
    : root_(root) {
    std::map<std::string_view, const CityDir*> by_dir;
    for (const CityDir& city : cities) {
        // A city gets a file of its own only if its name is a plain folder name as it stands and
        // the folder exists. Of two cities with the same folder the later one is kept.
        const auto name = safe_component(city.dir);
        if (!name || *name != city.dir || !is_folder(root / city.dir))
            continue;
        by_dir[city.dir] = &city;
    }
    // The map's order carries over, and the binary search in file_of_dir relies on it.
    files_.assign(by_dir.begin(), by_dir.end());
    // Cities without a folder on disk are included: their photos are then sent to the root file by
    // id. Here the first of two cities with the same id wins.
    for (const CityDir& c : cities) {
        if (!c.dir.empty())
            city_by_id_.try_emplace(c.city_id, &c);
    }
}

fs::path JournalLayout::path_of(std::size_t file) const {
    return file == root_file() ? root_ / JOURNAL_FILE : root_ / city_of(file).dir / JOURNAL_FILE;
}

std::size_t JournalLayout::file_of_dir(std::string_view dir) const {
    const auto it =
        std::lower_bound(files_.begin(), files_.end(), dir,
                         [](const auto& file, std::string_view d) { return file.first < d; });
    // lower_bound stops at the first name not below dir, which may be another one: with "Omsk" and
    // "Tomsk", a search for "Perm" stops at "Tomsk" and so gives the root file.
    return it != files_.end() && it->first == dir ? std::size_t(it - files_.begin()) : root_file();
}

std::size_t JournalLayout::photo_file(std::uint64_t city_id, std::string_view file) const {
    // The city id goes before the path: a photo whose city is listed follows that city even if its
    // file lies under another folder. The path decides for id 0 or an unlisted city.
    if (city_id != 0) {
        if (const auto it = city_by_id_.find(city_id); it != city_by_id_.end())
            return file_of_dir(it->second->dir);
    }
    const auto first = first_component_under_root(root_, file);
    return first ? file_of_dir(*first) : root_file();
}

std::size_t JournalLayout::deleted_file(std::string_view file) const {
    const auto first = first_component_under_root(root_, file);
    return first ? file_of_dir(*first) : root_file();
}

namespace {

// Whether two journal texts differ at most in the digits of their first "updated" member.
bool same_but_stamp(std::string_view a, std::string_view b) {
    constexpr std::string_view KEY = "\"updated\": ";
    // The stamp is written ahead of cities and photos, so the first find is the file's own. A text
    // without it never counts as the same.
    const auto ka = a.find(KEY), kb = b.find(KEY);
    if (ka == std::string_view::npos || ka != kb || a.substr(0, ka) != b.substr(0, kb))
        return false;
    auto digits_end = [](std::string_view s, std::size_t from) {
        while (from < s.size() && s[from] >= '0' && s[from] <= '9')
            ++from;
        return from;
    };
    // Each text is cut at its own end of digits, so stamps of different length, such as 99 and
    // 100, do not shift the comparison.
    const auto ea = digits_end(a, ka + KEY.size()), eb = digits_end(b, kb + KEY.size());
    return a.substr(ea) == b.substr(eb);
}

}  // namespace

Result<void, std::string> write_journal_files(
    const JournalLayout& layout, std::uint64_t updated, const std::vector<CityDir>& cities,
    const std::vector<DeletedEntry>& deleted, const JournalPhotoMembers& photos,
    const std::vector<bool>* wanted, const JournalRootExtras* extras, bool keep_unchanged) {
    // Sorted by file once, so that each text need not go through the whole list; the order within
    // a file is kept.
    std::vector<std::vector<const DeletedEntry*>> deleted_of(layout.file_count());
    for (const DeletedEntry& entry : deleted)
        deleted_of[layout.deleted_file(entry.file)].push_back(&entry);

    // The files go to the device together, a batch at a time (each holds a descriptor); each
    // is still flushed before its rename. One buffer serves every file's text.
    constexpr std::size_t BATCH = 64;
    std::vector<StagedFile> staged;
    auto settle_all = [&]() -> TextStatus {
        for (StagedFile& f : staged) {
            if (auto settled = settle_staged_file(f); !settled)
                return settled;
        }
        staged.clear();
        return {};
    };
    std::string buffer;
    // The members in the order of the records' fields: version, updated, the city or the city
    // list, photos, deleted.
    auto write = [&](std::size_t file) -> TextStatus {
        const bool root_file = file == layout.root_file();
        // The writer takes over the buffer's storage and take() hands it back below, so one
        // allocation can serve file after file.
        PrettyWriter w(std::move(buffer));
        w.open_object();
        w.key("version");
        w.number(JOURNAL_VERSION);
        w.key("updated");
        w.number(updated);
        if (root_file) {
            w.key("cities");
            kev::json::record_io::write_value(w, cities);
        } else {
            w.key("city");
            kev::json::record_io::write_record(w, layout.city_of(file));
        }
        w.key("photos");
        w.open_object();
        photos(file, w);
        w.close_object();
        w.key("deleted");
        w.open_array();
        for (const DeletedEntry* entry : deleted_of[file])
            kev::json::record_io::write_record(w, *entry);
        w.close_array();
        if (root_file && extras != nullptr && !extras->removed_by_service.empty()) {
            w.key("removed_by_service");
            kev::json::record_io::write_value(w, extras->removed_by_service);
        }
        if (root_file && extras != nullptr && !extras->unanswered_rows.empty()) {
            w.key("unanswered_rows");
            kev::json::record_io::write_value(w, extras->unanswered_rows);
        }
        if (root_file && extras != nullptr && !extras->unanswered_uploads.empty()) {
            w.key("unanswered_uploads");
            kev::json::record_io::write_value(w, extras->unanswered_uploads);
        }
        w.close_object();
        buffer = w.take();
        const fs::path path = layout.path_of(file);
        // A file left alone keeps its old stamp and is never staged.
        if (keep_unchanged) {
            if (auto on_disk = kev::fileio::read_file(path);
                on_disk && same_but_stamp(*on_disk, buffer)) {
                // What a killed write left at the temporary name goes as a write would take it
                // (the name itself, never what a link there points to).
                fs::path tmp = path;
                // Only the last extension is replaced: "catalog_journal.json" becomes
                // "catalog_journal.json.tmp". A failed removal is ignored.
                tmp.replace_extension(".json.tmp");
                std::error_code ec;
                fs::remove(tmp, ec);
                return TextStatus{};
            }
        }
        auto staged_file = stage_json_file(path, buffer);
        if (!staged_file) {
            // Files staged before the failed one are complete, so they are settled first; should
            // that fail as well, its error is the one returned.
            if (auto settled = settle_all(); !settled)
                return settled;
            return fail(std::move(staged_file).error());
        }
        staged.push_back(std::move(*staged_file));
        // With 130 files to write, batches settle after the 64th and the 128th, and the call at
        // the end takes the last two.
        return staged.size() < BATCH ? TextStatus{} : settle_all();
    };
    for (std::size_t file = 0; file < layout.file_count(); ++file) {
        // `wanted`, when given, needs a flag for every file of the layout; null means all of them.
        if (wanted != nullptr && !(*wanted)[file])
            continue;
        // Files settled before a failure stay written, so an error can leave new and old files
        // side by side.
        if (auto r = write(file); !r)
            return r;
    }
    return settle_all();
}

std::uint64_t journal_now_seconds() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // A clock set before 1970 would wrap to a huge unsigned number; it gives 0 instead.
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace kev::ops::catalog
