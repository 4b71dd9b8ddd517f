/*
 * Splits a journal in two for the length of a pull: entries read from disk that stay as records,
 * and entries the pull makes, held packed. The constructor drops the replaced ids while reading
 * and remembers which of them were there. Setting and erasing then change the two halves
 * separately, and write sorts both by journal file and merges them in key order as each file is
 * written.
 */
#include "ops/catalog/pull_journal.h"

#include <algorithm>
#include <charconv>

#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/journal_files.h"
#include "util/json/record_io.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

bool is_key_of(std::string_view key, const std::vector<std::uint64_t>& ids) {
    // A leading zero is refused because "007" would parse as 7 and pass for the key "7"; "0" alone
    // is accepted.
    if (key.empty() || (key.size() > 1 && key[0] == '0'))
        return false;
    std::uint64_t id = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    // The whole key must be digits: "12a" parses as 12 but stops early, "c12" does not parse, and
    // a number over 64 bits gives an error.
    if (ec != std::errc() || end != key.data() + key.size())
        return false;
    return std::binary_search(ids.begin(), ids.end(), id);
}

PullJournal::PullJournal(const fs::path& root, const std::vector<std::uint64_t>& replaced) {
    const JournalKeySkip skip = [&](std::string_view key) {
        if (!is_key_of(key, replaced))
            return false;
        // This parse needs no check, since is_key_of has just accepted the same text.
        std::uint64_t id = 0;
        std::from_chars(key.data(), key.data() + key.size(), id);
        had_.push_back(id);
        return true;
    };
    kept_ = read_catalog_journal(root, &skip);
    // had_entry searches by halves, so the ids collected in reading order must be sorted before
    // the constructor ends.
    std::sort(had_.begin(), had_.end());
    had_.erase(std::unique(had_.begin(), had_.end()), had_.end());
}

// Touches only the kept half: an entry made by set under the same id stays, and an absent key
// changes nothing.
void PullJournal::erase(std::string_view key) {
    if (auto it = kept_.photos.find(std::string(key)); it != kept_.photos.end())
        kept_.photos.erase(it);
}

// A file the pull would write as it stands keeps its bytes (and its stamp): a pull of a large
// catalog that changed nothing writes nothing.
Result<void, std::string> PullJournal::write(const fs::path& root) {
    kept_.updated = journal_now_seconds();
    // Must precede the loop below, which stores positions in made_ that the writer later unpacks.
    made_.settle();
    const JournalLayout layout(root, kept_.cities);
    // Each file's kept and made entries, each list in key order.
    std::vector<std::vector<const JournalPhotos::value_type*>> kept_of(layout.file_count());
    for (const auto& entry : kept_.photos)
        kept_of[layout.photo_file(entry.second.city_id, entry.second.file)].push_back(&entry);
    std::vector<std::vector<std::uint32_t>> made_of(layout.file_count());
    JournalPhoto photo;
    for (std::size_t i = 0; i < made_.size(); ++i) {
        made_.unpack(i, photo);
        made_of[layout.photo_file(photo.city_id, photo.file)].push_back(
            static_cast<std::uint32_t>(i));
    }
    const JournalRootExtras extras{
        kept_.removed_by_service, kept_.unanswered_rows, kept_.unanswered_uploads, {}};
    return write_journal_files(
        layout, kept_.updated, kept_.cities, kept_.deleted,
        [&](std::size_t file, PrettyWriter& w) {
            const auto& kept = kept_of[file];
            const auto& made = made_of[file];
            std::size_t k = 0, m = 0;
            // Room for the longest 64-bit id, 20 digits, with no terminator; made_key points into
            // it and is rebuilt on each turn.
            char text[20];
            while (k < kept.size() || m < made.size()) {
                std::string_view made_key;
                if (m < made.size()) {
                    const auto end = std::to_chars(text, text + sizeof text, made_.id(made[m])).ptr;
                    made_key = std::string_view(text, std::size_t(end - text));
                }
                // A kept key equal to a made one cannot occur (those were not kept); the made
                // entry would win.
                if (m == made.size() || (k < kept.size() && kept[k]->first < made_key)) {
                    // Keys compare as text, not as numbers: kept "10" goes before made "9", while
                    // kept "c5" waits until made "105" is written.
                    w.key(kept[k]->first);
                    kev::json::record_io::write_record(w, kept[k]->second);
                    ++k;
                    continue;
                }
                if (k < kept.size() && kept[k]->first == made_key)
                    ++k;
                made_.unpack(made[m], photo);
                w.key(made_key);
                kev::json::record_io::write_record(w, photo);
                ++m;
            }
        },
        nullptr, &extras, true);
}

}  // namespace kev::ops::catalog
