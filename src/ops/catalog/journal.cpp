#include "ops/catalog/journal.h"

#include <chrono>
#include <unordered_map>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/pretty_json.h"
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
    // The first city with a folder name for each id.
    std::unordered_map<std::uint64_t, const CityDir*> city_by_id;
    for (const CityDir& c : journal.cities) {
        if (!c.dir.empty())
            city_by_id.try_emplace(c.city_id, &c);
    }

    // The photo entries move into the files that hold them and back when the files are written,
    // so that the journal's tens of thousands of entries are not copied.
    Journal root_file{JOURNAL_VERSION, journal.updated, journal.cities, {}, {}};
    struct PutBack {
        JournalPhotos& photos;
        std::map<std::string, CityJournalFile>& cities;
        JournalPhotos& root_photos;
        ~PutBack() {
            for (auto& [dir, file] : cities)
                photos.merge(file.photos);
            photos.merge(root_photos);
        }
    } put_back{journal.photos, city_files, root_file.photos};

    for (auto it = journal.photos.begin(); it != journal.photos.end();) {
        const auto here = it++;
        const JournalPhoto& photo = here->second;
        CityJournalFile* target = nullptr;
        const auto by_id = photo.city_id != 0 ? city_by_id.find(photo.city_id) : city_by_id.end();
        if (by_id != city_by_id.end()) {
            auto file = city_files.find(by_id->second->dir);
            if (file != city_files.end())
                target = &file->second;
        } else if (auto first = first_component_under_root(root, photo.file)) {
            for (const CityDir& c : journal.cities) {
                if (c.dir == *first) {
                    auto file = city_files.find(c.dir);
                    if (file != city_files.end())
                        target = &file->second;
                    break;
                }
            }
        }
        JournalPhotos& into = target != nullptr ? target->photos : root_file.photos;
        into.insert(into.end(), journal.photos.extract(here));
    }
    for (const DeletedEntry& entry : journal.deleted) {
        auto first = first_component_under_root(root, entry.file);
        auto it = first ? city_files.find(*first) : city_files.end();
        if (it != city_files.end())
            it->second.deleted.push_back(entry);
        else
            root_file.deleted.push_back(entry);
    }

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
    auto write = [&](const fs::path& path, const auto& record) -> TextStatus {
        PrettyWriter w(std::move(buffer));
        record_io::write_record(w, record);
        buffer = w.take();
        auto file = stage_json_file(path, buffer);
        if (!file) {
            if (auto settled = settle_all(); !settled)
                return settled;
            return fail(std::move(file).error());
        }
        staged.push_back(std::move(*file));
        return staged.size() < BATCH ? TextStatus{} : settle_all();
    };
    for (const auto& [dir, file] : city_files) {
        if (auto r = write(root / dir / JOURNAL_FILE, file); !r)
            return r;
    }
    if (auto r = write(root / JOURNAL_FILE, root_file); !r)
        return r;
    return settle_all();
}

}  // namespace kev::ops::catalog
