#include "ops/catalog/journal.h"

#include <cstring>
#include <system_error>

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

// A 64-bit digest of the content of one journal file, field by field: what the file's
// writing would give, without the cost of making its text.
class ContentDigest {
  public:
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

    // Only the files whose content differs from what this journal last wrote there, or that
    // are no longer there: a batch of a push costs what it changed, not the whole catalog.
    std::vector<ContentDigest> digests(layout.file_count());
    for (const DeletedEntry& entry : journal.deleted)
        digests[layout.deleted_file(entry.file)].record(entry);
    for (std::size_t file = 0; file < layout.file_count(); ++file) {
        ContentDigest& d = digests[file];
        if (file == layout.root_file()) {
            for (const CityDir& city : journal.cities)
                d.record(city);
        } else {
            d.record(layout.city_of(file));
        }
        for (const auto* entry : photos_of[file]) {
            d.add(entry->first);
            d.record(entry->second);
        }
    }
    auto& written = journal.written.digests;
    std::vector<bool> wanted(layout.file_count(), true);
    std::vector<std::string> paths(layout.file_count());
    for (std::size_t file = 0; file < layout.file_count(); ++file) {
        paths[file] = layout.path_of(file).string();
        const auto it = written.find(paths[file]);
        std::error_code ec;
        wanted[file] = it == written.end() || it->second != digests[file].value() ||
                       !fs::is_regular_file(paths[file], ec);
    }
    auto result = write_journal_files(
        layout, journal.updated, journal.cities, journal.deleted,
        [&](std::size_t file, PrettyWriter& w) {
            for (const auto* entry : photos_of[file]) {
                w.key(entry->first);
                kev::json::record_io::write_record(w, entry->second);
            }
        },
        &wanted);
    if (!result) {
        written.clear();  // which files went is not known: the next write writes them all
        return result;
    }
    for (std::size_t file = 0; file < layout.file_count(); ++file) {
        if (wanted[file])
            written[paths[file]] = digests[file].value();
    }
    return result;
}

}  // namespace kev::ops::catalog
