#include "ops/catalog/pull.h"

#include <algorithm>
#include <map>
#include <span>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/catalog_tree.h"
#include "ops/photos/image_decode.h"
#include "ops/photos/image_hashes.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace {

using IdSet = std::unordered_set<std::uint64_t>;

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string preview_name(std::uint64_t id_photo) {
    return fmt::format("{}.webp", id_photo);
}

struct Fingerprints {
    std::string ph64;
    std::string dhash;
};

// Both empty when the bytes do not decode as an image.
Fingerprints fingerprints_of(std::string_view bytes, bool* decoded = nullptr) {
    auto img = photos::decode_image_bounded(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 1);
    if (decoded != nullptr)
        *decoded = img.ok();
    if (!img)
        return {};
    return {photos::phash_hex(*img, 8), photos::dhash_hex(*img)};
}

Fingerprints fingerprints_of_file(const fs::path& path) {
    auto bytes = fileio::read_file(path);
    return bytes ? fingerprints_of(*bytes) : Fingerprints{};
}

// The catalog file path of a preview address: after its first "/cat/", else without its
// leading slashes.
std::string catalog_path_of(std::string_view url) {
    const auto at = url.find("/cat/");
    if (at != std::string_view::npos)
        return std::string(url.substr(at + 5));
    while (!url.empty() && url.front() == '/')
        url.remove_prefix(1);
    return std::string(url);
}

// The folder a teacher record names: its dir when that is a usable name, else its fio.
fs::path teacher_folder(const fs::path& school, const TeacherRec& t) {
    if (auto dir = safe_component(t.dir))
        return school / *dir;
    return school / disk_folder_name(t.fio);
}

// A manifest with the bytes it was read from (empty for a new one).
struct LoadedManifest {
    std::optional<Manifest> manifest;
    std::string bytes;
};

LoadedManifest load_manifest(const fs::path& folder) {
    auto bytes = fileio::read_file(folder / MANIFEST_FILE);
    if (!bytes)
        return {};
    auto m = decode_manifest(*bytes);
    if (!m)
        return {};
    return {std::move(m), std::move(bytes).value()};
}

// A manifest whose bytes would not change is left as it is: the result on disk is the same.
// on_disk (empty for a file not yet written) becomes the bytes the file holds.
TextStatus save_manifest(const fs::path& folder, const Manifest& manifest, std::string& on_disk) {
    if (!on_disk.empty() && manifest_encodes_to(manifest, on_disk))
        return {};
    std::string bytes = encode_manifest(manifest);
    if (auto r = write_json_atomic(folder / MANIFEST_FILE, bytes); !r)
        return r;
    on_disk = std::move(bytes);
    return {};
}

class Pull {
  public:
    Pull(const api::ApiClient& client, const fs::path& root, bool merge, const OpSender& sender)
        : client_(client), root_(root), merge_(merge), sender_(sender) {}

    CatalogText run(const ServerCatalog& server);

  private:
    TextStatus city(const ServerCity& c);
    TextStatus school(const ServerCity& c, const fs::path& city_dir, const ServerOrg& o);
    // The first teacher record of each service id in a manifest.
    using TeacherIndex = std::unordered_map<std::uint64_t, std::size_t>;
    TextStatus teacher(const ServerOrg& o, const fs::path& school_dir, Manifest& m,
                       TeacherIndex& index, const ServerTeacher& t, std::uint64_t id_city);
    // The first photo record of each id in a teacher record.
    using PhotoIndex = std::unordered_map<std::uint64_t, std::size_t>;
    void photo(const fs::path& folder, TeacherRec& rec, PhotoIndex& index, const ServerPhoto& p,
               std::uint64_t id_city, std::uint64_t id_org, std::uint64_t id_sotr);
    std::optional<fs::path> find_by_md5(const fs::path& folder, const std::string& md5);
    struct SettledSchool {
        fs::path org_dir;
        LoadedManifest loaded;
    };
    // The school folders as find_catalog_org_folders lists them, settled ones from memory.
    std::vector<SettledSchool> settled_schools();
    TextStatus clean_up();
    void count_photo();

    const api::ApiClient& client_;
    const fs::path& root_;
    const bool merge_;
    const OpSender& sender_;
    Journal journal_;
    PullSummary summary_;
    IdSet kept_cities_, kept_teachers_, kept_photos_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    // MD5 of the files of one teacher folder, made once per folder and dropped on a write.
    fs::path md5_folder_;
    std::optional<std::vector<std::pair<fs::path, std::string>>> md5_files_;
    // The school folders of the city at hand, read once per city.
    struct KnownSchool {
        fs::path dir;
        std::uint64_t org_id = 0;
        LoadedManifest loaded;  // taken by the school that matches it
    };
    void list_schools(const fs::path& city_dir);
    void remember_school(const fs::path& dir, Manifest manifest);
    fs::path schools_city_;
    std::vector<KnownSchool> schools_;
    // The folders under the root, the city at hand and the school at hand, listed once each.
    ChildDirIndex& dirs_of(std::optional<ChildDirIndex>& index, const fs::path& parent);
    std::optional<ChildDirIndex> root_dirs_, city_dirs_, school_dirs_;
    // The first journal city of each id.
    std::unordered_map<std::uint64_t, std::size_t> city_of_id_;
    // Every manifest this pull has settled, as it stands on disk now (merge mode only, for
    // the clean-up; without the bytes it was read from).
    std::map<fs::path, LoadedManifest> written_;
};

ChildDirIndex& Pull::dirs_of(std::optional<ChildDirIndex>& index, const fs::path& parent) {
    if (!index || index->parent() != parent)
        index.emplace(parent);
    return *index;
}

void Pull::count_photo() {
    ++done_;
    if (done_ == total_ || done_ % 5 == 0)
        sender_.progress(done_, std::max<std::uint64_t>(total_, 1));
}

CatalogText Pull::run(const ServerCatalog& server) {
    journal_ = read_catalog_journal(root_);
    for (std::size_t i = 0; i < journal_.cities.size(); ++i)
        city_of_id_.try_emplace(journal_.cities[i].city_id, i);
    for (const ServerCity& c : server.cities) {
        if (c.id_city == 0)
            continue;
        for (const ServerOrg& o : c.orgs) {
            if (o.id_org == 0)
                continue;
            for (const ServerTeacher& t : o.teachers) {
                if (t.id_sotr == 0)
                    continue;
                for (const ServerPhoto& p : t.photos)
                    total_ += p.id_photo != 0;
            }
        }
    }
    sender_.progress(0, std::max<std::uint64_t>(total_, 1));

    for (const ServerCity& c : server.cities) {
        if (c.id_city == 0) {
            sender_.log(
                fmt::format("город «{}» пришёл без id — пропущен", text::escape_controls(c.title)));
            continue;
        }
        if (auto r = city(c); !r)
            return fail(std::move(r).error());
    }
    if (merge_) {
        if (auto r = clean_up(); !r)
            return fail(std::move(r).error());
    }
    if (auto r = write_catalog_journal(root_, journal_); !r)
        return fail(std::move(r).error());
    return pull_summary_text(summary_);
}

TextStatus Pull::city(const ServerCity& c) {
    kept_cities_.insert(c.id_city);
    std::optional<std::string> name;
    const auto listed = city_of_id_.find(c.id_city);
    if (listed != city_of_id_.end()) {
        if (auto safe = safe_component(journal_.cities[listed->second].dir))
            name = *safe;
    }
    if (!name) {
        if (auto found = dirs_of(root_dirs_, root_).find(std::nullopt, c.title, merge_))
            name = file_name_text(*found);
    }
    if (!name || name->empty())
        name = disk_folder_name(c.title);
    const fs::path city_dir = root_ / *name;
    if (!path_exists(city_dir)) {
        std::error_code ec;
        fs::create_directories(city_dir, ec);
        if (ec)
            return fail(fmt::format("создать город: {}", fileio::errno_text(ec.value())));
        ++summary_.cities_created;
        if (root_dirs_)
            root_dirs_->add(city_dir);
    }
    if (listed == city_of_id_.end()) {
        city_of_id_.emplace(c.id_city, journal_.cities.size());
        journal_.cities.push_back(CityDir{*name, c.id_city, new_local_ref(), c.title});
    }

    for (const ServerOrg& o : c.orgs) {
        if (o.id_org == 0) {
            sender_.log(fmt::format("школа «{}» пришла без id — пропущена",
                                    text::escape_controls(o.title)));
            continue;
        }
        if (auto r = school(c, city_dir, o); !r)
            return r;
    }
    return {};
}

void Pull::list_schools(const fs::path& city_dir) {
    if (schools_city_ == city_dir)
        return;
    schools_city_ = city_dir;
    schools_.clear();
    if (auto entries = fileio::sorted_entries(city_dir)) {
        for (const fs::path& e : *entries) {
            if (!is_folder(e))
                continue;
            LoadedManifest loaded = load_manifest(e);
            if (loaded.manifest) {
                const std::uint64_t org_id = loaded.manifest->org_id;
                schools_.push_back(KnownSchool{e, org_id, std::move(loaded)});
            }
        }
    }
}

void Pull::remember_school(const fs::path& dir, Manifest manifest) {
    auto it = std::find_if(schools_.begin(), schools_.end(),
                           [&](const KnownSchool& k) { return k.dir == dir; });
    if (it == schools_.end()) {
        it = std::upper_bound(schools_.begin(), schools_.end(), dir,
                              [](const fs::path& d, const KnownSchool& k) {
                                  return d.filename().native() < k.dir.filename().native();
                              });
        it = schools_.insert(it, KnownSchool{dir, 0, {}});
    }
    it->org_id = manifest.org_id;
    it->loaded = LoadedManifest{};
    // Only the clean-up reads these again, and it rewrites just the manifests it changes: the
    // bytes they were read from are not kept (on a large catalog they weigh as much as the
    // records).
    if (merge_)
        written_[dir] = LoadedManifest{std::move(manifest), {}};
}

TextStatus Pull::school(const ServerCity& c, const fs::path& city_dir, const ServerOrg& o) {
    list_schools(city_dir);
    std::optional<fs::path> school_dir;
    LoadedManifest loaded;
    for (KnownSchool& k : schools_) {
        if (k.org_id == o.id_org) {
            school_dir = k.dir;
            loaded = k.loaded.manifest ? std::move(k.loaded) : load_manifest(k.dir);
            break;
        }
    }
    ChildDirIndex& siblings = dirs_of(city_dirs_, city_dir);
    if (!school_dir)
        school_dir = siblings.find(std::pair(c.id_city, o.id_org), o.title, merge_);
    if (!school_dir) {
        school_dir = city_dir / disk_folder_name(o.title);
        std::error_code ec;
        fs::create_directories(*school_dir, ec);  // a failure shows at the manifest's write
        if (!ec)
            siblings.add(*school_dir);
        ++summary_.schools_created;
    }
    if (!loaded.manifest)
        loaded = load_manifest(*school_dir);
    std::optional<Manifest>& manifest = loaded.manifest;
    if (!manifest)
        manifest = Manifest{1, new_local_ref(), 0, 0, o.title, {}};
    manifest->city_id = c.id_city;
    manifest->org_id = o.id_org;
    if (merge_ && manifest->title != o.title)
        manifest->title = o.title;

    TeacherIndex teachers;
    for (std::size_t i = 0; i < manifest->teachers.size(); ++i) {
        if (const auto& id = manifest->teachers[i].sotr_id)
            teachers.try_emplace(*id, i);
    }
    for (const ServerTeacher& t : o.teachers) {
        if (t.id_sotr == 0) {
            sender_.log(
                fmt::format("учитель «{}» пришёл без id — пропущен", text::escape_controls(t.fio)));
            continue;
        }
        if (auto r = teacher(o, *school_dir, *manifest, teachers, t, c.id_city); !r)
            return r;
    }
    if (auto r = save_manifest(*school_dir, *manifest, loaded.bytes); !r)
        return r;
    remember_school(*school_dir, std::move(*manifest));
    return {};
}

TextStatus Pull::teacher(const ServerOrg& o, const fs::path& school_dir, Manifest& m,
                         TeacherIndex& index, const ServerTeacher& t, std::uint64_t id_city) {
    kept_teachers_.insert(t.id_sotr);
    const auto known = index.find(t.id_sotr);
    TeacherRec* rec = known != index.end() ? &m.teachers[known->second] : nullptr;
    fs::path folder;
    if (rec != nullptr) {
        folder = teacher_folder(school_dir, *rec);
    } else {
        ChildDirIndex& dirs = dirs_of(school_dirs_, school_dir);
        auto found = dirs.find(std::pair(o.id_org, t.id_sotr), t.fio, merge_);
        if (found) {
            folder = *found;
            if (merge_) {
                const fs::path target = school_dir / disk_folder_name(t.fio);
                if (found->lexically_normal() != target.lexically_normal() &&
                    !path_exists(target)) {
                    std::error_code ec;
                    fs::rename(*found, target, ec);
                    if (!ec) {
                        folder = target;
                        dirs.remove(*found);
                        dirs.add(target);
                    }
                }
            }
        } else {
            folder = school_dir / disk_folder_name(t.fio);
            if (!path_exists(folder)) {
                std::error_code ec;
                fs::create_directories(folder, ec);
                if (ec)
                    return fail(fmt::format("создать учителя: {}", fileio::errno_text(ec.value())));
                dirs.add(folder);
            }
        }
        index.emplace(t.id_sotr, m.teachers.size());
        m.teachers.push_back(
            TeacherRec{new_local_ref(), t.id_sotr, t.fio, file_name_text(folder), {}});
        rec = &m.teachers.back();
        ++summary_.teachers_created;
    }
    if (merge_ && rec->fio != t.fio)
        rec->fio = t.fio;
    PhotoIndex photos;
    for (std::size_t i = 0; i < rec->photos.size(); ++i)
        photos.try_emplace(rec->photos[i].photo_id, i);
    for (const ServerPhoto& p : t.photos) {
        if (p.id_photo == 0) {
            sender_.log(fmt::format("фото без id у учителя «{}» — пропущено",
                                    text::escape_controls(t.fio)));
            continue;
        }
        photo(folder, *rec, photos, p, id_city, o.id_org, t.id_sotr);
        count_photo();
    }
    return {};
}

std::optional<fs::path> Pull::find_by_md5(const fs::path& folder, const std::string& md5) {
    if (md5.empty())
        return std::nullopt;
    if (!md5_files_ || md5_folder_ != folder) {
        md5_folder_ = folder;
        md5_files_.emplace();
        if (auto entries = fileio::sorted_entries(folder)) {
            for (const fs::path& e : *entries) {
                if (is_folder(e) || ends_with(e.filename().native(), ".json"))
                    continue;
                if (auto bytes = fileio::read_file(e))
                    md5_files_->emplace_back(e, digest::md5_hex(*bytes));
            }
        }
    }
    for (const auto& [path, sum] : *md5_files_) {
        if (sum == md5)
            return path;
    }
    return std::nullopt;
}

void Pull::photo(const fs::path& folder, TeacherRec& rec, PhotoIndex& index, const ServerPhoto& p,
                 std::uint64_t id_city, std::uint64_t id_org, std::uint64_t id_sotr) {
    kept_photos_.insert(p.id_photo);
    const auto known = index.find(p.id_photo);
    PhotoRec* record = known != index.end() ? &rec.photos[known->second] : nullptr;
    const bool has_record = record != nullptr;
    PhotoRec work;
    if (has_record) {
        work = *record;
    } else {
        work.orig = ORIG_MISSING;
        work.w = p.w;
        work.h = p.h;
    }
    if (work.md5.empty())
        work.md5 = p.md5;
    if (work.ihash.empty())
        work.ihash = p.ihash;
    work.state = STATE_SYNCED;

    std::optional<fs::path> bound;
    if (has_record) {
        if (auto name = safe_component(record->file); name && path_exists(folder / *name))
            bound = folder / *name;
    }
    if (!bound)
        bound = find_by_md5(folder, p.md5);
    if (bound) {
        work.file = file_name_text(*bound);
        work.orig = p.orig ? ORIG_PRESENT
                           : (ends_with(work.file, ".webp") ? ORIG_PREVIEW_ONLY : ORIG_MISSING);
        if (work.ph64.empty()) {
            const Fingerprints f = fingerprints_of_file(*bound);
            work.ph64 = f.ph64;
            work.dhash = f.dhash;
        }
    } else {
        const fs::path preview = folder / preview_name(p.id_photo);
        if (path_exists(preview)) {
            work.file = preview_name(p.id_photo);
            work.orig = p.orig ? ORIG_PRESENT : ORIG_MISSING;
            const Fingerprints f = fingerprints_of_file(preview);
            work.ph64 = f.ph64;
            work.dhash = f.dhash;
        } else if (p.preview_url) {
            auto fetched =
                client_.fetch_catalog_file(catalog_path_of(*p.preview_url), PREVIEW_TIMEOUT_SECS);
            if (!fetched || !fetched->has_value()) {
                sender_.log(fmt::format("фото {}: превью недоступно, привязка по md5", p.id_photo));
            } else {
                bool decoded = false;
                const Fingerprints f = fingerprints_of(**fetched, &decoded);
                if (!decoded) {
                    sender_.log(
                        fmt::format("фото {}: превью не читается как изображение, привязка по md5",
                                    p.id_photo));
                } else if (auto written = write_via_temporary(
                               preview, folder / (preview_name(p.id_photo) + ".tmp"), **fetched);
                           !written) {
                    sender_.log(fmt::format("фото {}: превью не записалось ({}), привязка по md5",
                                            p.id_photo, text::escape_controls(written.error())));
                } else {
                    md5_files_.reset();
                    work.file = preview_name(p.id_photo);
                    work.orig = p.orig ? ORIG_PRESENT : ORIG_MISSING;
                    work.ph64 = f.ph64;
                    work.dhash = f.dhash;
                    ++summary_.previews_downloaded;
                }
            }
        }
    }

    if (has_record) {
        record->file = work.file;
        record->md5 = work.md5;
        record->orig = work.orig;
        record->state = work.state;
        record->ihash = work.ihash;
        record->ph64 = work.ph64;
        record->dhash = work.dhash;
    } else {
        work.photo_id = p.id_photo;
        index.emplace(p.id_photo, rec.photos.size());
        rec.photos.push_back(work);
        ++summary_.photos_added;
    }
    journal_.photos[std::to_string(p.id_photo)] =
        JournalPhoto{work.md5, work.ihash, work.ph64, work.dhash, work.w,
                     work.h,   id_city,    id_org,    id_sotr,    (folder / work.file).string()};
}

std::vector<Pull::SettledSchool> Pull::settled_schools() {
    std::vector<SettledSchool> out;
    for_each_school_folder(root_, [this, &out](const fs::path&, const fs::path& school) {
        auto it = written_.find(school);
        LoadedManifest loaded =
            it != written_.end() ? std::move(it->second) : load_manifest(school);
        if (loaded.manifest)
            out.push_back(SettledSchool{school, std::move(loaded)});
    });
    written_.clear();
    return out;
}

TextStatus Pull::clean_up() {
    for (SettledSchool& school : settled_schools()) {
        Manifest& m = *school.loaded.manifest;
        const fs::path& org_dir = school.org_dir;
        bool changed = false;
        for (TeacherRec& t : m.teachers) {
            const fs::path folder = teacher_folder(org_dir, t);
            auto gone = [&](const PhotoRec& p) {
                return p.photo_id != 0 && !kept_photos_.contains(p.photo_id) &&
                       p.state == STATE_SYNCED;
            };
            for (const PhotoRec& p : t.photos) {
                if (!gone(p))
                    continue;
                // Only the service's own preview goes, and only from inside the school folder.
                const fs::path file = folder / p.file;
                if (p.file == preview_name(p.photo_id) && lies_inside(file, org_dir)) {
                    std::error_code ec;
                    fs::remove(file, ec);
                }
                journal_.photos.erase(std::to_string(p.photo_id));
                sender_.log(fmt::format("фото {} снято с сервера — запись убрана", p.photo_id));
            }
            const auto before = t.photos.size();
            std::erase_if(t.photos, gone);
            changed |= t.photos.size() != before;

            if (!t.sotr_id || kept_teachers_.contains(*t.sotr_id))
                continue;
            auto entries = fileio::sorted_entries(folder);
            const bool only_ours =
                entries && std::all_of(entries->begin(), entries->end(), [](const fs::path& e) {
                    std::error_code ec;
                    const std::string name = e.filename().native();
                    return fs::is_regular_file(e, ec) &&
                           (ends_with(name, ".webp") || ends_with(name, ".json"));
                });
            if (!entries || only_ours) {
                if (entries && lies_inside(folder, org_dir)) {
                    std::error_code ec;
                    fs::remove_all(folder, ec);
                }
                sender_.log(fmt::format("учитель «{}» снят с сервера — папка убрана",
                                        text::escape_controls(t.fio)));
            } else {
                sender_.log(fmt::format(
                    "учитель «{}» снят с сервера, но в папке есть новые файлы — оставлено",
                    text::escape_controls(t.fio)));
            }
        }
        const auto before = m.teachers.size();
        std::erase_if(m.teachers, [&](const TeacherRec& t) {
            return t.sotr_id && !kept_teachers_.contains(*t.sotr_id);
        });
        changed |= m.teachers.size() != before;
        if (changed) {
            if (auto r = save_manifest(org_dir, m, school.loaded.bytes); !r)
                return r;
        }
    }

    std::vector<CityDir> kept;
    for (CityDir& c : journal_.cities) {
        if (kept_cities_.contains(c.city_id)) {
            kept.push_back(std::move(c));
            continue;
        }
        const auto name = safe_component(c.dir);
        if (!name)
            continue;
        const fs::path dir = root_ / *name;
        std::error_code ec;
        if (is_folder(dir) && fs::is_empty(dir, ec) && !ec && lies_inside(dir, root_))
            fs::remove(dir, ec);
    }
    journal_.cities = std::move(kept);
    return {};
}

}  // namespace

std::string pull_summary_text(const PullSummary& s) {
    return fmt::format("городов +{}, школ +{}, учителей +{}, фото +{} (скачано превью {})",
                       s.cities_created, s.schools_created, s.teachers_created, s.photos_added,
                       s.previews_downloaded);
}

CatalogText apply_server_catalog(const api::ApiClient& client, const fs::path& root,
                                 const ServerCatalog& server, bool merge, const OpSender& sender) {
    return Pull(client, root, merge, sender).run(server);
}

}  // namespace kev::ops::catalog
