/*
 * Turns a Journal into text and back, keeps and searches its memory of removals and unanswered
 * requests, and starts the writing of its files. The record itself and the three memory lists are
 * read apart: decode_journal yields cities, photos and deleted files, decode_journal_extras the
 * lists, so a loaded journal needs both. While a run goes on, photo edits leave marks in
 * `written`, and write_catalog_journal uses them to choose the files to make again.
 * write_journal_root instead saves the memory lists before a request leaves and gives up what
 * `written` knew, so that the next full write starts afresh.
 */
#include "ops/catalog/journal.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/journal_files.h"
#include "ops/catalog/journal_writes.h"
#include "util/file_io.h"
#include "util/json/pretty_writer.h"
#include "util/json/record_io.h"
#include "util/json/record_reader.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace {

// Path components as texts: a leading separator is a component of its own, empty pieces
// between separators are dropped.
std::vector<std::string_view> components(std::string_view text) {
    // The pieces are views into text, so they must not outlive it. A leading backslash is stored
    // as "/" too, so both spellings compare equal: "\srv\cat" and "/srv/cat/" each give "/",
    // "srv", "cat".
    std::vector<std::string_view> out;
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    std::size_t i = 0;
    if (!text.empty() && is_sep(text[0])) {
        out.push_back("/");
        i = 1;
    }
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && !is_sep(text[j]))
            ++j;
        if (j > i)
            out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// The last component of a path text ("\\" and "/" both separate).
std::optional<std::string> last_component_name(std::string_view text) {
    // A text of separators alone, such as "//", gives "/"; nothing comes back just for an empty
    // text.
    const auto parts = components(text);
    if (parts.empty())
        return std::nullopt;
    return std::string(parts.back());
}

}  // namespace

std::string dims_text(std::uint64_t w, std::uint64_t h) {
    return fmt::format("{}\u00d7{}", w, h);
}

// The fields visited for a Journal end at "deleted": the removal and unanswered lists and
// `written` are not in this text.
std::string encode_journal(const Journal& journal) {
    return kev::json::record_io::encode(journal);
}
std::string encode_city_journal(const CityJournalFile& file) {
    return kev::json::record_io::encode(file);
}
// The memory lists of the result are empty whatever the bytes hold; they come from
// decode_journal_extras on the same bytes.
std::optional<Journal> decode_journal(std::string_view bytes, const JournalKeySkip* skip) {
    return kev::json::record_reader::decode<Journal>(bytes, skip);
}
namespace {

// One list of the root file, entry by entry: those that read are kept, the others named.
template <class T>
void read_entries(const nlohmann::json& file, const char* key, std::vector<T>& out,
                  std::vector<std::string>& unreadable) {
    // An absent list is normal and not reported; one that is there but no array is named by its
    // key alone, with no index.
    const auto list = file.find(key);
    if (list == file.end())
        return;
    if (!list->is_array()) {
        unreadable.push_back(key);
        return;
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
        // A fresh entry for each index, so that fields half read from a broken one cannot leak
        // into the next. If the third of three removals is broken, two are kept and
        // "removed_by_service[2]" is named.
        T entry{};
        if (kev::json::record_io::read_record((*list)[i], entry))
            out.push_back(std::move(entry));
        else
            unreadable.push_back(fmt::format("{}[{}]", key, i));
    }
}

}  // namespace

JournalRootExtras decode_journal_extras(std::string_view bytes) {
    // The direct read serves the usual file; the slower parse into a document below runs when that
    // read refuses the bytes.
    if (auto extras = kev::json::record_reader::decode<JournalRootExtras>(bytes))
        return std::move(*extras);
    // One broken entry does not take the others with it.
    JournalRootExtras extras;
    // With exceptions off, bytes that are not JSON give a discarded value, which is no object: the
    // result is then empty and names no entry.
    const auto file = nlohmann::json::parse(bytes, nullptr, false);
    if (!file.is_object())
        return extras;
    read_entries(file, "removed_by_service", extras.removed_by_service, extras.unreadable);
    read_entries(file, "unanswered_rows", extras.unanswered_rows, extras.unreadable);
    read_entries(file, "unanswered_uploads", extras.unanswered_uploads, extras.unreadable);
    return extras;
}

std::optional<std::string> unreadable_memory_text(const fs::path& root) {
    const JournalRootExtras extras = read_journal_extras(root);
    if (extras.unreadable.empty())
        return std::nullopt;
    return fmt::format(
        "{}: не читаются записи {} — каталог не изменён: без них снятое с сервера могло бы "
        "уйти снова; исправьте или удалите эти записи и запустите снова",
        (root / JOURNAL_FILE).string(), fmt::join(extras.unreadable, ", "));
}

JournalRootExtras read_journal_extras(const fs::path& root) {
    auto bytes = fileio::read_file(root / JOURNAL_FILE);
    return bytes ? decode_journal_extras(*bytes) : JournalRootExtras{};
}
std::optional<CityJournalFile> decode_city_journal(std::string_view bytes,
                                                   const JournalKeySkip* skip) {
    return kev::json::record_reader::decode<CityJournalFile>(bytes, skip);
}

std::optional<std::string> first_component_under_root(const fs::path& root, std::string_view file) {
    // With root "/srv/cat" (three components) and file "/srv/cat/Omsk/a.jpg" (five), f[3] is
    // "Omsk". Whole components are compared, so "/srv/cat2/a.jpg" is not under that root. A file
    // lying directly in the root gives its own name.
    const auto r = components(root.native());
    const auto f = components(file);
    if (f.size() <= r.size())
        return std::nullopt;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (r[i] != f[i])
            return std::nullopt;
    }
    return std::string(f[r.size()]);
}

void Journal::put_photo(const std::string& key, JournalPhoto photo) {
    photos.insert_or_assign(key, std::move(photo));
    written.changed.push_back(key);
}

void Journal::erase_photo(const std::string& key) {
    photos.erase(key);
    // The mark stays after the entry is gone: it is what tells the next write that the file which
    // held the key must be made again.
    written.changed.push_back(key);
}

void Journal::photo_changed(const std::string& key) {
    written.changed.push_back(key);
}

void Journal::note_removal(ServiceRemoval removal) {
    for (ServiceRemoval& r : removed_by_service) {
        // Photo id 0 is shared by teachers and by photos settled from a lost reply, so the kind
        // and then the MD5 tell them apart. Two such photos of teacher 7 with MD5 "a1" and "b2"
        // stay two entries, while a second note of teacher 7 replaces the first, both MD5s being
        // empty.
        if (r.photo_id == removal.photo_id && r.sotr_id == removal.sotr_id &&
            r.is_photo() == removal.is_photo() && (r.photo_id != 0 || r.md5 == removal.md5)) {
            r = std::move(removal);
            return;
        }
    }
    removed_by_service.push_back(std::move(removal));
}

const ServiceRemoval* Journal::removed_teacher(std::uint64_t org_id, const fs::path& folder) const {
    // The pointer returned here, as by removed_photo, leads into removed_by_service: a
    // note_removal that appends may leave it dangling.
    const std::string path = folder.string();
    const std::string wanted = normalize_name(file_name_text(folder));
    for (const ServiceRemoval& r : removed_by_service) {
        if (r.is_photo())
            continue;
        // Without a school id the whole path text must be equal, which settles the match; with
        // one, the school must match and the folder name is compared below.
        if (org_id == 0 ? r.file != path : r.org_id != org_id)
            continue;
        if (org_id == 0)
            return &r;
        // Only the last component counts, normalized on both sides, so a teacher is still found
        // when the school's folder has been moved or renamed.
        if (auto name = last_component_name(r.file); name && normalize_name(*name) == wanted)
            return &r;
    }
    return nullptr;
}

const ServiceRemoval* Journal::removed_photo(std::uint64_t sotr_id, const std::string& md5,
                                             const std::string& ihash,
                                             const std::string& file) const {
    for (const ServiceRemoval& r : removed_by_service) {
        // An empty file turns the path match off, otherwise it would match removals that hold no
        // path.
        if (!r.is_photo() || (r.sotr_id != sotr_id && (file.empty() || r.file != file)))
            continue;
        // One equal hash is enough. Empty hashes are left out, since two pictures without a hash
        // would otherwise pass for the same one.
        if ((!md5.empty() && r.md5 == md5) || (!ihash.empty() && r.ihash == ihash))
            return &r;
    }
    return nullptr;
}

std::string Journal::unanswered_ref(const std::string& kind, const fs::path& folder) const {
    const std::string text = folder.string();
    // Searched from the end, so that where a folder has several rows the one added last gives the
    // reference.
    for (auto it = unanswered_rows.rbegin(); it != unanswered_rows.rend(); ++it) {
        if (it->kind == kind && it->file == text)
            return it->local_ref;
    }
    return {};
}

namespace {

// The photo sent last as `sent` says: its whole request arrived.
template <class Sent>
void mark_request_arrived(std::vector<UnansweredUpload>& uploads, Sent sent) {
    // No break after a match: the last one decides. With matches in batches "A" and then "B", the
    // uploads of "B" are marked and those of "A" stay as they were.
    std::string batch;
    for (const UnansweredUpload& u : uploads) {
        if (sent(u))
            batch = u.batch;
    }
    // Nothing matched, or the match carries no batch; going on would mark every upload without a
    // batch as one request.
    if (batch.empty())
        return;
    for (UnansweredUpload& u : uploads) {
        if (u.batch == batch)
            u.arrived = 1;
    }
}

}  // namespace

bool Journal::upload_arrived(const std::string& client_ref) const {
    // An empty reference is refused first, as it would match uploads recorded without one; the
    // functions below guard their file and MD5 alike.
    return !client_ref.empty() && std::any_of(unanswered_uploads.begin(), unanswered_uploads.end(),
                                              [&](const UnansweredUpload& u) {
                                                  return u.client_ref == client_ref &&
                                                         u.arrived != 0;
                                              });
}

bool Journal::upload_arrived_at(const std::string& file, const std::string& md5) const {
    return !file.empty() && !md5.empty() &&
           std::any_of(unanswered_uploads.begin(), unanswered_uploads.end(),
                       [&](const UnansweredUpload& u) {
                           return u.file == file && u.md5 == md5 && u.arrived != 0;
                       });
}

void Journal::mark_upload_arrived(const std::string& client_ref) {
    if (!client_ref.empty())
        mark_request_arrived(unanswered_uploads,
                             [&](const UnansweredUpload& u) { return u.client_ref == client_ref; });
}

void Journal::mark_upload_arrived_at(const std::string& file, const std::string& md5) {
    if (!file.empty() && !md5.empty())
        mark_request_arrived(unanswered_uploads, [&](const UnansweredUpload& u) {
            return u.file == file && u.md5 == md5;
        });
}

std::string Journal::unanswered_upload_ref(const std::string& file, const std::string& md5) const {
    if (file.empty() || md5.empty())
        return {};
    for (auto it = unanswered_uploads.rbegin(); it != unanswered_uploads.rend(); ++it) {
        // Uploads already marked arrived are passed over, so an older unanswered one of the same
        // file and bytes can still give its reference.
        if (it->arrived == 0 && it->file == file && it->md5 == md5)
            return it->client_ref;
    }
    return {};
}

bool Journal::teacher_removed(std::uint64_t sotr_id) const {
    // A photo's removal carries its teacher's id too, so without the kind check one removed photo
    // would make the teacher count as removed.
    return std::any_of(
        removed_by_service.begin(), removed_by_service.end(),
        [&](const ServiceRemoval& r) { return !r.is_photo() && r.sotr_id == sotr_id; });
}

Result<void, std::string> write_catalog_journal(const fs::path& root, Journal& journal) {
    // Stamped before any text is made, as the same value goes into every file written below.
    journal.updated = journal_now_seconds();
    // The layout keeps pointers to the entries of journal.cities, so the list must not change
    // until the write is over.
    const JournalLayout layout(root, journal.cities);
    // Only the files a change touched get their text made: a batch of a push costs what it
    // changed, not the whole catalog.
    // The first write of a journal knows no earlier write to compare with: a file whose text is
    // the one on disk but for its stamp is left as it is (most of a large catalog's).
    const bool first = !journal.written.known;
    // Both `wanted` and written.files go by the layout's file numbers; the callback below takes
    // its keys from written.files, so this call has to come before the write.
    const std::vector<bool> wanted = journal_files_to_write(layout, journal);
    const JournalRootExtras extras{
        journal.removed_by_service, journal.unanswered_rows, journal.unanswered_uploads, {}};
    auto result = write_journal_files(
        layout, journal.updated, journal.cities, journal.deleted,
        [&](std::size_t file, PrettyWriter& w) {
            for (const std::string& key : journal.written.files[file].keys) {
                const auto entry = journal.photos.find(key);
                if (entry == journal.photos.end())
                    continue;  // erased without a mark: it is gone from the file too
                w.key(key);
                kev::json::record_io::write_record(w, entry->second);
            }
        },
        &wanted, &extras, first);
    // Which files went is not known: the next write writes them all.
    if (!result)
        journal.written.known = false;
    return result;
}

Result<void, std::string> write_journal_root(const fs::path& root, Journal& journal) {
    // Photos and deleted entries are taken from the disk, not from the journal, whose newer
    // changes wait for the full write. If there is no root file, or it does not decode, both are
    // written empty here.
    Journal on_disk;
    if (auto bytes = fileio::read_file(root / JOURNAL_FILE)) {
        if (auto read = decode_journal(*bytes))
            on_disk = std::move(*read);
    }
    const std::vector<CityDir> no_city_files;
    // A layout without cities has the root file alone, so every deleted entry read from it goes
    // back into it. The city list written is still journal.cities, passed on its own.
    const JournalLayout root_only(root, no_city_files);
    const JournalRootExtras extras{
        journal.removed_by_service, journal.unanswered_rows, journal.unanswered_uploads, {}};
    // The stamp goes straight into the file; journal.updated keeps its value.
    auto result = write_journal_files(
        root_only, journal_now_seconds(), journal.cities, on_disk.deleted,
        [&](std::size_t, PrettyWriter& w) {
            for (const auto& [key, photo] : on_disk.photos) {
                w.key(key);
                kev::json::record_io::write_record(w, photo);
            }
        },
        nullptr, &extras);
    // Dropped on success as well: the root file no longer matches what `written` recorded of it.
    journal.written.known = false;
    return result;
}

}  // namespace kev::ops::catalog
