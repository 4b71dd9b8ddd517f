#include "ops/catalog/journal.h"

#include <fmt/format.h>

#include "ops/catalog/journal_files.h"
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

Result<void, std::string> write_catalog_journal(const fs::path& root, Journal& journal) {
    journal.updated = journal_now_seconds();
    const JournalLayout layout(root, journal.cities);
    // The entries of each file, in key order.
    std::vector<std::vector<const JournalPhotos::value_type*>> photos_of(layout.file_count());
    for (const auto& entry : journal.photos)
        photos_of[layout.photo_file(entry.second.city_id, entry.second.file)].push_back(&entry);
    return write_journal_files(layout, journal.updated, journal.cities, journal.deleted,
                               [&](std::size_t file, PrettyWriter& w) {
                                   for (const auto* entry : photos_of[file]) {
                                       w.key(entry->first);
                                       kev::json::record_io::write_record(w, entry->second);
                                   }
                               });
}

}  // namespace kev::ops::catalog
