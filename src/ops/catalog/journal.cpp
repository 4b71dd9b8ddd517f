#include "ops/catalog/journal.h"

#include <utility>

#include <fmt/format.h>

#include "ops/catalog/journal_files.h"
#include "ops/catalog/journal_writes.h"
#include "util/json/pretty_writer.h"
#include "util/json/record_io.h"
#include "util/json/record_reader.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace {

// Path components as texts: a leading separator is a component of its own, empty pieces
// between separators are dropped.
std::vector<std::string_view> components(std::string_view text) {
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

}  // namespace

std::string dims_text(std::uint64_t w, std::uint64_t h) {
    return fmt::format("{}\u00d7{}", w, h);
}

std::string encode_journal(const Journal& journal) {
    return kev::json::record_io::encode(journal);
}
std::string encode_city_journal(const CityJournalFile& file) {
    return kev::json::record_io::encode(file);
}
std::optional<Journal> decode_journal(std::string_view bytes, const JournalKeySkip* skip) {
    return kev::json::record_reader::decode<Journal>(bytes, skip);
}
std::optional<CityJournalFile> decode_city_journal(std::string_view bytes,
                                                   const JournalKeySkip* skip) {
    return kev::json::record_reader::decode<CityJournalFile>(bytes, skip);
}

std::optional<CityDir> deserialize_city_dir(const nlohmann::json& value) {
    CityDir out;
    if (!kev::json::record_io::read_record(value, out))
        return std::nullopt;
    return out;
}

std::optional<JournalPhotos> deserialize_journal_photo(const nlohmann::json& photos_object) {
    JournalPhotos out;
    if (!kev::json::record_io::read_value(photos_object, out))
        return std::nullopt;
    return out;
}

std::optional<std::string> first_component_under_root(const fs::path& root, std::string_view file) {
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
    written.changed.push_back(key);
}

void Journal::photo_changed(const std::string& key) {
    written.changed.push_back(key);
}

Result<void, std::string> write_catalog_journal(const fs::path& root, Journal& journal) {
    journal.updated = journal_now_seconds();
    const JournalLayout layout(root, journal.cities);
    // Only the files a change touched get their text made: a batch of a push costs what it
    // changed, not the whole catalog.
    const std::vector<bool> wanted = journal_files_to_write(layout, journal);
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
        &wanted);
    // Which files went is not known: the next write writes them all.
    if (!result)
        journal.written.known = false;
    return result;
}

}  // namespace kev::ops::catalog
