/*
 * Decides which journal files must be rewritten by comparing digests of their present content with
 * those kept in journal.written. deleted_digests and content_digest cover the two halves of a
 * file, its removed-file entries and its cities and photos. When the remembered layout still
 * holds, settle_marks moves just the marked keys between the files' key lists and the touched
 * files are digested again. Otherwise files_of rebuilds each file's record and the folder name
 * pairs it with its predecessor. Both ways leave the new state in journal.written and clear the
 * marks.
 */
#include "ops/catalog/journal_writes.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace {

// A 64-bit digest of records, field by field: whether a file's removed-file entries changed,
// without the cost of making their text.
class ContentDigest {
  public:
    // The length goes in first, so "ab" then "c" differs from "a" then "bc". An 11-byte text mixes
    // 11, one 8-byte word, and its last 3 bytes in a zero-filled word.
    void add(std::string_view s) {
        number(s.size());
        std::size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            mix(w);
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, s.data() + i, s.size() - i);
        mix(tail);
    }
    void number(std::uint64_t v) { mix(v); }
    template <class Record>
    void record(const Record& r) {
        visit_fields(*this, r);
    }
    // visit_fields calls these for each field; the field's name is ignored, so only values and
    // their order count.
    void operator()(const char*, const std::string& s) { add(s); }
    void operator()(const char*, std::uint64_t v) { number(v); }
    std::uint64_t value() const { return h_; }

  private:
    void mix(std::uint64_t w) {
        h_ ^= w + 0x9e3779b97f4a7c15ull + (h_ << 6) + (h_ >> 2);
        h_ *= 0xff51afd7ed558ccdull;
        h_ ^= h_ >> 33;
    }
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

using File = JournalWrites::File;

// The root file's digest also covers what the service removed (kept there only).
std::vector<std::uint64_t> deleted_digests(const JournalLayout& layout,
                                           const std::vector<DeletedEntry>& deleted,
                                           const JournalRootExtras& extras) {
    // One digest per file, in layout order; a file without such entries keeps the starting value.
    std::vector<ContentDigest> digests(layout.file_count());
    for (const DeletedEntry& entry : deleted)
        digests[layout.deleted_file(entry.file)].record(entry);
    for (const ServiceRemoval& entry : extras.removed_by_service)
        digests[layout.root_file()].record(entry);
    for (const UnansweredRow& entry : extras.unanswered_rows)
        digests[layout.root_file()].record(entry);
    for (const UnansweredUpload& entry : extras.unanswered_uploads)
        digests[layout.root_file()].record(entry);
    std::vector<std::uint64_t> out;
    out.reserve(digests.size());
    for (const ContentDigest& d : digests)
        out.push_back(d.value());
    return out;
}

std::uint64_t content_digest(const JournalLayout& layout, std::size_t file,
                             const std::vector<CityDir>& cities,
                             const std::vector<std::string>& keys, const JournalPhotos& photos) {
    ContentDigest d;
    if (file == layout.root_file()) {
        for (const CityDir& city : cities)
            d.record(city);
    } else {
        d.record(layout.city_of(file));
    }
    for (const std::string& key : keys) {
        // A key without an entry adds nothing to the digest.
        if (const auto entry = photos.find(key); entry != photos.end()) {
            d.add(key);
            d.record(entry->second);
        }
    }
    return d.value();
}

// Every file of the layout as the journal would write it now.
std::vector<File> files_of(const JournalLayout& layout, const Journal& journal,
                           const std::vector<std::uint64_t>& deleted) {
    std::vector<File> files(layout.file_count());
    for (std::size_t file = 0; file < layout.root_file(); ++file)
        files[file].dir = layout.city_of(file).dir;
    // Keys are appended in the map's order, which must be ascending, since settle_marks finds them
    // by binary search.
    for (const auto& [key, photo] : journal.photos)
        files[layout.photo_file(photo.city_id, photo.file)].keys.push_back(key);
    for (std::size_t file = 0; file < files.size(); ++file) {
        files[file].content =
            content_digest(layout, file, journal.cities, files[file].keys, journal.photos);
        files[file].deleted = deleted[file];
    }
    return files;
}

bool same_layout(const JournalWrites& w, const JournalLayout& layout,
                 const std::vector<CityDir>& cities) {
    // The sizes must agree before the loop below indexes w.files by the layout's file numbers.
    if (w.cities != cities || w.files.size() != layout.file_count())
        return false;
    for (std::size_t file = 0; file < layout.root_file(); ++file) {
        if (w.files[file].dir != layout.city_of(file).dir)
            return false;
    }
    return true;
}

// Moves each marked key to the file its entry belongs in now (out of all, once erased); the
// file it left and the one it joined are wanted.
void settle_marks(JournalWrites& w, const JournalLayout& layout, const JournalPhotos& photos,
                  std::vector<bool>& wanted) {
    std::sort(w.changed.begin(), w.changed.end());
    w.changed.erase(std::unique(w.changed.begin(), w.changed.end()), w.changed.end());
    for (const std::string& key : w.changed) {
        // A mark doesn't say which file held the key, so each list is searched until it turns up;
        // a newly added key is in none.
        for (std::size_t file = 0; file < w.files.size(); ++file) {
            auto& keys = w.files[file].keys;
            const auto at = std::lower_bound(keys.begin(), keys.end(), key);
            if (at != keys.end() && *at == key) {
                keys.erase(at);
                wanted[file] = true;
                break;
            }
        }
        const auto entry = photos.find(key);
        // An erased entry joins no file; the one it left is already wanted.
        if (entry == photos.end())
            continue;
        const std::size_t file = layout.photo_file(entry->second.city_id, entry->second.file);
        auto& keys = w.files[file].keys;
        // Inserting at the lower bound keeps the list sorted for later searches and for a digest
        // in the same key order as files_of gives. An entry edited without moving returns to its
        // old place, and its file is wanted all the same.
        keys.insert(std::lower_bound(keys.begin(), keys.end(), key), key);
        wanted[file] = true;
    }
}

std::size_t key_count(const JournalWrites& w) {
    std::size_t n = 0;
    for (const File& f : w.files)
        n += f.keys.size();
    return n;
}

// With the error code a failed lookup doesn't throw but gives false, so the file gets written.
bool is_file_there(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

std::vector<bool> journal_files_to_write(const JournalLayout& layout, Journal& journal) {
    JournalWrites& w = journal.written;
    const std::vector<std::uint64_t> deleted = deleted_digests(
        layout, journal.deleted,
        JournalRootExtras{
            journal.removed_by_service, journal.unanswered_rows, journal.unanswered_uploads, {}});
    std::vector<bool> wanted(layout.file_count(), false);
    // State remembered for another root says nothing about the files under this one.
    const bool known = w.known && w.root == layout.root().native();
    if (known && same_layout(w, layout, journal.cities)) {
        settle_marks(w, layout, journal.photos, wanted);
        // Catches entries added or erased without a mark: 100 listed keys against 101 photos leads
        // to the full comparison below. An edit in place leaves the count alone, so whoever makes
        // one has to mark it.
        if (key_count(w) == journal.photos.size()) {
            for (std::size_t file = 0; file < layout.file_count(); ++file) {
                File& f = w.files[file];
                // An unwanted file keeps its old digest, as none of its entries were marked and
                // the city list is the same.
                if (wanted[file])
                    f.content =
                        content_digest(layout, file, journal.cities, f.keys, journal.photos);
                wanted[file] = wanted[file] || f.deleted != deleted[file] ||
                               !is_file_there(layout.path_of(file));
                // Stored after the comparison above, which still needs the last write's value.
                f.deleted = deleted[file];
            }
            w.changed.clear();
            return wanted;
        }
    }
    // The city files or the entries are not what the marks say they are: every file is made
    // anew in memory and written when it differs from what the last write left there.
    std::vector<File> files = files_of(layout, journal, deleted);
    for (std::size_t file = 0; file < files.size(); ++file) {
        const File& now = files[file];
        // Matched by folder, not index: a new city folder that shifts file 1 to 2 doesn't force
        // that file's rewrite. settle_marks may have moved keys by now, but it leaves content and
        // deleted as the last write set them, so they still serve here. With nothing known, each
        // file counts as new.
        const auto before = !known ? w.files.end()
                                   : std::find_if(w.files.begin(), w.files.end(),
                                                  [&](const File& f) { return f.dir == now.dir; });
        wanted[file] = before == w.files.end() || before->content != now.content ||
                       before->deleted != now.deleted || !is_file_there(layout.path_of(file));
    }
    w.root = layout.root().native();
    w.cities = journal.cities;
    // Replaced only after the loop, which searches the old records.
    w.files = std::move(files);
    w.changed.clear();
    w.known = true;
    return wanted;
}

}  // namespace kev::ops::catalog
