#include "ops/catalog/journal.h"

#include <chrono>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/record_io.h"
#include "ops/catalog/record_reader.h"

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

std::uint64_t now_seconds() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

std::string dims_text(std::uint64_t w, std::uint64_t h) {
    return fmt::format("{}\u00d7{}", w, h);
}

std::string encode_journal(const Journal& journal) {
    return record_io::encode(journal);
}
std::string encode_city_journal(const CityJournalFile& file) {
    return record_io::encode(file);
}
std::optional<Journal> decode_journal(std::string_view bytes) {
    return record_reader::decode<Journal>(bytes);
}
std::optional<CityJournalFile> decode_city_journal(std::string_view bytes) {
    return record_reader::decode<CityJournalFile>(bytes);
}

std::optional<CityDir> deserialize_city_dir(const nlohmann::json& value) {
    CityDir out;
    if (!record_io::read_record(value, out))
        return std::nullopt;
    return out;
}

std::optional<JournalPhotos> deserialize_journal_photo(const nlohmann::json& photos_object) {
    JournalPhotos out;
    if (!record_io::read_value(photos_object, out))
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
    journal.updated = now_seconds();

    std::map<std::string, CityJournalFile> city_files;
    for (const CityDir& city : journal.cities) {
        const auto name = safe_component(city.dir);
        if (!name || *name != city.dir || !is_folder(root / city.dir))
            continue;
        city_files[city.dir] = CityJournalFile{JOURNAL_VERSION, journal.updated, city, {}, {}};
    }

    Journal root_file{JOURNAL_VERSION, journal.updated, journal.cities, {}, {}};
    for (const auto& [key, photo] : journal.photos) {
        CityJournalFile* target = nullptr;
        const CityDir* by_id = nullptr;
        if (!journal.cities.empty() && photo.city_id != 0) {
            for (const CityDir& c : journal.cities) {
                if (c.city_id == photo.city_id && !c.dir.empty()) {
                    by_id = &c;
                    break;
                }
            }
        }
        if (by_id != nullptr) {
            auto it = city_files.find(by_id->dir);
            if (it != city_files.end())
                target = &it->second;
        } else if (auto first = first_component_under_root(root, photo.file)) {
            for (const CityDir& c : journal.cities) {
                if (c.dir == *first) {
                    auto it = city_files.find(c.dir);
                    if (it != city_files.end())
                        target = &it->second;
                    break;
                }
            }
        }
        if (target != nullptr)
            target->photos.emplace(key, photo);
        else
            root_file.photos.emplace(key, photo);
    }
    for (const DeletedEntry& entry : journal.deleted) {
        auto first = first_component_under_root(root, entry.file);
        auto it = first ? city_files.find(*first) : city_files.end();
        if (it != city_files.end())
            it->second.deleted.push_back(entry);
        else
            root_file.deleted.push_back(entry);
    }

    for (const auto& [dir, file] : city_files) {
        if (auto written = write_json_atomic(root / dir / JOURNAL_FILE, encode_city_journal(file));
            !written)
            return written;
    }
    return write_json_atomic(root / JOURNAL_FILE, encode_journal(root_file));
}

}  // namespace kev::ops::catalog
