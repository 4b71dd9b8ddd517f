/*
 * Walks the service's catalog from cities through schools to teachers, finds or makes a folder for
 * each city and school, and brings their records up to date. The run first gathers the listed ids
 * and opens the journal, since the later steps look things up in both. A school's manifest is
 * saved as soon as its teachers are done, while the journal is written once, at the very end. In
 * merge mode the clean-up comes between the last city and that write. The first error a step
 * returns ends the run before the journal is written.
 */
#include "ops/catalog/pull.h"

#include <set>
#include <system_error>

#include <fmt/format.h>

#include "ops/catalog/pull_steps.h"
#include "ops/catalog/renamed_folders.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace pull_detail {

namespace {

// A school folder of the city whose records do not read, holding in a teacher folder a file with
// the MD5 of one of the school's photos on the service: the studio's folder of that school,
// renamed and with its catalog.json lost or broken. Taken as that school, it is not made again
// (on the disk, and then by the push on the service).
std::optional<fs::path> unrecorded_school_of(const fs::path& city_dir, const ServerOrg& o) {
    std::set<std::string> md5s;
    for (const ServerTeacher& t : o.teachers)
        for (const ServerPhoto& p : t.photos)
            if (!p.md5.empty())
                md5s.insert(p.md5);
    // Without a single MD5 there is nothing to recognise a folder by, so the disk is not read at
    // all.
    if (md5s.empty())
        return std::nullopt;
    auto schools = fileio::sorted_entries(city_dir);
    if (!schools)
        return std::nullopt;
    // A folder whose manifest reads is passed over, because its own records already say which
    // school it is.
    for (const fs::path& school : *schools) {
        if (!is_folder(school) || is_set_aside_name(file_name_text(school)) ||
            read_manifest(school) || path_exists(school / JOURNAL_FILE))
            continue;
        auto teachers = fileio::sorted_entries(school);
        if (!teachers)
            continue;
        for (const fs::path& t : *teachers) {
            if (!is_folder(t))
                continue;
            auto files = fileio::sorted_entries(t);
            if (!files)
                continue;
            for (const fs::path& f : *files) {
                if (is_folder(f) || ends_with(f.filename().native(), ".json") ||
                    fileio::is_temporary_name(f.filename().native()))
                    continue;
                // One equal file is enough, and the first such folder in listing order wins. A
                // file that cannot be read is no evidence and is passed over.
                if (auto bytes = fileio::read_file(f);
                    bytes && md5s.contains(digest::md5_hex(*bytes)))
                    return school;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// A path that cannot be examined counts as absent, so callers need no error handling of their own.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

bool ends_with(std::string_view s, std::string_view tail) {
    // The length is compared first: with a shorter s the subtraction would wrap around and substr
    // would throw.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string preview_name(std::uint64_t id_photo) {
    return fmt::format("{}.webp", id_photo);
}

// A missing file and one that does not decode both come back empty. The bytes are returned beside
// the records so that save_manifest can tell whether anything changed.
LoadedManifest load_manifest(const fs::path& folder) {
    auto bytes = fileio::read_file(folder / MANIFEST_FILE);
    if (!bytes)
        return {};
    auto m = decode_manifest(*bytes);
    if (!m)
        return {};
    return {std::move(m), std::move(bytes).value()};
}

TextStatus save_manifest(const fs::path& folder, const Manifest& manifest, std::string& on_disk) {
    // Records that still encode to the bytes on disk are not written again. Empty bytes mean that
    // no readable manifest was loaded, and force the write. After a failed write on_disk keeps its
    // old value, so it goes on describing the last known file.
    if (!on_disk.empty() && manifest_encodes_to(manifest, on_disk))
        return {};
    std::string bytes = encode_manifest(manifest);
    if (auto r = write_json_atomic(folder / MANIFEST_FILE, bytes); !r)
        return r;
    on_disk = std::move(bytes);
    return {};
}

// A record without an id is left out together with everything below it, just as the walk skips it,
// so the photo total leaves out photos the walk does not reach. Two teachers with 3 and 2 photos,
// all with ids, give a count of 5.
ListedIds listed_ids(const ServerCatalog& server) {
    ListedIds out;
    for (const ServerCity& c : server.cities) {
        if (c.id_city == 0)
            continue;
        out.cities.ids.push_back(c.id_city);
        for (const ServerOrg& o : c.orgs) {
            if (o.id_org == 0)
                continue;
            for (const ServerTeacher& t : o.teachers) {
                if (t.id_sotr == 0)
                    continue;
                out.teachers.ids.push_back(t.id_sotr);
                for (const ServerPhoto& p : t.photos) {
                    if (p.id_photo == 0)
                        continue;
                    out.photos.ids.push_back(p.id_photo);
                    ++out.photo_count;
                }
            }
        }
    }
    out.cities.settle();
    out.teachers.settle();
    out.photos.settle();
    return out;
}

// Keeps the index of one parent at a time and builds it anew when another parent is asked for. The
// returned reference therefore holds only until the next call with a different parent.
ChildDirIndex& Pull::dirs_of(std::optional<ChildDirIndex>& index, const fs::path& parent) {
    if (!index || index->parent() != parent)
        index.emplace(parent);
    return *index;
}

CatalogText Pull::run(const ServerCatalog& server, ServerCatalog* owned) {
    // Every photo the service lists gets an entry made anew, so the journal is read without
    // the entries it has for them.
    listed_ = listed_ids(server);
    server_ = &server;
    journal_.emplace(root_, listed_.photos.ids);
    // What the service lists again is no longer removed.
    std::erase_if(journal_->kept().removed_by_service, [&](const ServiceRemoval& r) {
        // A removal settled from a lost reply never had a photo id to be listed under again.
        return r.is_photo() ? r.photo_id != 0 && listed_.photos.contains(r.photo_id)
                            : listed_.teachers.contains(r.sotr_id);
    });
    for (std::size_t i = 0; i < journal_->cities().size(); ++i) {
        const CityDir& known = journal_->cities()[i];
        // The first entry wins when the journal names a city id twice. Positions are stored rather
        // than pointers, because city() appends to this list and may move its elements.
        city_of_id_.try_emplace(known.city_id, i);
        if (known.city_id != 0 && !known.dir.empty())
            city_holders_.hold(known.dir, known.city_id);
    }
    // An empty catalog reports 0 of 1, so the total is not zero.
    sender_.progress(0, std::max<std::uint64_t>(listed_.photo_count, 1));

    for (std::size_t i = 0; i < server.cities.size(); ++i) {
        const ServerCity& c = server.cities[i];
        if (c.id_city == 0) {
            sender_.log(
                fmt::format("город «{}» пришёл без id — пропущен", text::escape_controls(c.title)));
            continue;
        }
        if (auto r = city(c); !r)
            return fail(std::move(r).error());
        // Swapping with an empty vector gives the memory back, which clear() need not do. The
        // listed ids were copied out at the start, so the clean-up can still ask for them.
        if (owned != nullptr)
            std::vector<ServerOrg>().swap(owned->cities[i].orgs);
    }
    // The records a moved teacher left in its old school go with the clean-up, and the push
    // reads that school afresh.
    for (const auto& [school, sotr_id] : moved_away_) {
        // Marked as needing the clean-up even if the school looked settled when its own turn came.
        settled_.insert_or_assign(school, true);
        if (handover_ != nullptr)
            handover_->manifests.erase(school);
    }
    // The clean-up changes the journal in memory, both its removals and its city list, so it has
    // to come before the write.
    if (merge_) {
        if (auto r = clean_up(); !r)
            return fail(std::move(r).error());
    }
    if (auto r = journal_->write(root_); !r)
        return fail(std::move(r).error());
    if (handover_ != nullptr) {
        handover_->journal_cities = journal_->cities();
        handover_->pulled = summary_;
    }
    return pull_summary_text(summary_);
}

TextStatus Pull::city(const ServerCity& c) {
    std::vector<CityDir>& cities = journal_->cities();
    std::optional<std::string> name;
    const auto listed = city_of_id_.find(c.id_city);
    // The folder is looked for by the journal's id first, then by title, and only then is a name
    // made up. A renamed title thus keeps the folder the city already has.
    if (listed != city_of_id_.end()) {
        if (auto safe = safe_component(cities[listed->second].dir))
            name = *safe;
    }
    if (!name) {
        if (auto found = dirs_of(root_dirs_, root_).find(std::nullopt, c.title, merge_)) {
            if (std::string found_name = file_name_text(*found);
                !city_holders_.held_by_other(found_name, c.id_city))
                name = std::move(found_name);
        }
    }
    if (!name || name->empty()) {
        // When two titles clean up to the same folder name, the city that holds it keeps it and
        // the other gets a name with its id.
        name = disk_folder_name(c.title);
        if (city_holders_.held_by_other(*name, c.id_city))
            name = city_folder_name_with_id(c.title, c.id_city);
    }
    const fs::path city_dir = root_ / *name;
    if (!path_exists(city_dir)) {
        std::error_code ec;
        fs::create_directories(city_dir, ec);
        if (ec)
            return fail(fmt::format("создать город: {}", fileio::errno_text(ec.value())));
        // Counts folders made, so a city the journal knows but whose folder has gone is counted
        // too.
        ++summary_.cities_created;
        if (root_dirs_)
            root_dirs_->add(city_dir);
    }
    if (listed == city_of_id_.end()) {
        // The size is taken before the append, so it is the new entry's position: with 3 cities
        // known, the new one is at 3.
        city_of_id_.emplace(c.id_city, cities.size());
        cities.push_back(CityDir{*name, c.id_city, new_local_ref(), c.title});
        city_holders_.hold(*name, c.id_city);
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

// Reads all manifests of the city once and keeps them, so that finding a school by id does not
// read the disk again for each school. A folder without a readable manifest is not listed, and one
// with org id 0 is listed but holds no name.
void Pull::list_schools(const fs::path& city_dir) {
    if (schools_city_ == city_dir)
        return;
    schools_city_ = city_dir;
    schools_.clear();
    school_holders_.clear();
    if (auto entries = fileio::sorted_entries(city_dir)) {
        for (const fs::path& e : *entries) {
            if (!is_folder(e))
                continue;
            LoadedManifest loaded = load_manifest(e);
            if (loaded.manifest) {
                const std::uint64_t org_id = loaded.manifest->org_id;
                if (org_id != 0)
                    school_holders_.hold(file_name_text(e), org_id);
                schools_.push_back(KnownSchool{e, org_id, std::move(loaded)});
            }
        }
    }
}

void Pull::remember_school(const fs::path& dir, std::uint64_t org_id, bool dirty) {
    auto it = std::find_if(schools_.begin(), schools_.end(),
                           [&](const KnownSchool& k) { return k.dir == dir; });
    if (it == schools_.end()) {
        // Inserting by name keeps the list in folder order: b goes between a and c. The search by
        // id takes the first hit, so this order decides between two folders with the same id.
        it = std::upper_bound(schools_.begin(), schools_.end(), dir,
                              [](const fs::path& d, const KnownSchool& k) {
                                  return d.filename().native() < k.dir.filename().native();
                              });
        it = schools_.insert(it, KnownSchool{dir, 0, {}});
    }
    it->org_id = org_id;
    // The records kept here were moved out or are older than the file just saved. Emptying them
    // makes a later lookup of the same school read the manifest from disk.
    it->loaded = LoadedManifest{};
    school_holders_.hold(file_name_text(dir), org_id);
    settled_[dir] = dirty;
}

TextStatus Pull::school(const ServerCity& c, const fs::path& city_dir, const ServerOrg& o) {
    list_schools(city_dir);
    std::optional<fs::path> school_dir;
    LoadedManifest loaded;
    for (KnownSchool& k : schools_) {
        if (k.org_id == o.id_org) {
            school_dir = k.dir;
            // Moving out of the optional leaves it engaged but with a spent value. remember_school
            // empties it once the school is done, before the entry can be used again.
            loaded = k.loaded.manifest ? std::move(k.loaded) : load_manifest(k.dir);
            break;
        }
    }
    ChildDirIndex& siblings = dirs_of(city_dirs_, city_dir);
    const auto ids = std::pair(c.id_city, o.id_org);
    // A folder another school holds is never this one's, however alike the titles clean up.
    auto own = [&](std::optional<fs::path> dir) {
        if (dir && school_holders_.held_by_other(file_name_text(*dir), o.id_org))
            dir.reset();
        return dir;
    };
    if (!school_dir)
        school_dir = own(siblings.find(ids, o.title, merge_));
    if (!school_dir && merge_)
        school_dir = own(siblings.find(ids, {}, false));
    // The last resort, as it reads and hashes the files of every folder without a readable
    // manifest until one matches.
    if (!school_dir && merge_) {
        school_dir = own(unrecorded_school_of(city_dir, o));
        if (school_dir)
            sender_.log(fmt::format(
                "школа «{}»: папка «{}» без читаемого catalog.json узнана по снимкам учителей — "
                "записи школы восстановлены",
                text::escape_controls(o.title),
                text::escape_controls(file_name_text(*school_dir))));
    }
    if (!school_dir) {
        std::string name = disk_folder_name(o.title);
        if (school_holders_.held_by_other(name, o.id_org))
            name = folder_name_with_ids(o.title, c.id_city, o.id_org);
        school_dir = city_dir / name;
        std::error_code ec;
        fs::create_directories(*school_dir, ec);  // a failure shows at the manifest's write
        if (!ec)
            siblings.add(*school_dir);
        ++summary_.schools_created;
    }
    // Reached for a folder found by name or photos, or newly made. If nothing readable is there,
    // the records start blank under a new local reference.
    if (!loaded.manifest)
        loaded = load_manifest(*school_dir);
    std::optional<Manifest>& manifest = loaded.manifest;
    if (!manifest)
        manifest = Manifest{1, new_local_ref(), 0, 0, o.title, {}};
    // The ids are set in both modes, while an existing title follows the service only in merge
    // mode.
    manifest->city_id = c.id_city;
    manifest->org_id = o.id_org;
    if (merge_ && manifest->title != o.title)
        manifest->title = o.title;

    school_text_ = school_dir->native();
    school_handle_ = fileio::FolderHandle::open(*school_dir);
    // Lets the folder handle go on every way out, the early returns on errors included, so it does
    // not outlive its school.
    struct LetGo {
        std::optional<fileio::FolderHandle>& handle;
        ~LetGo() { handle.reset(); }
    } let_go{school_handle_};

    // Maps a service id to a position in the manifest's list, which stays right when the list
    // grows. Teachers without an id are left out, and of two with the same id the first is found.
    TeacherIndex teachers;
    for (std::size_t i = 0; i < manifest->teachers.size(); ++i) {
        if (const auto& id = manifest->teachers[i].sotr_id)
            teachers.try_emplace(*id, i);
    }
    FolderHolders holders(*school_dir, *manifest);
    for (const ServerTeacher& t : o.teachers) {
        if (t.id_sotr == 0) {
            sender_.log(
                fmt::format("учитель «{}» пришёл без id — пропущен", text::escape_controls(t.fio)));
            continue;
        }
        if (auto r = teacher(o, *school_dir, *manifest, teachers, holders, t, c.id_city); !r)
            return r;
    }
    if (auto r = save_manifest(*school_dir, *manifest, loaded.bytes); !r)
        return r;
    // The whole service catalog is known from the start, so whether the clean-up will drop
    // anything from this school is known now, and its records need not be kept to the end.
    const bool dirty = merge_ && needs_clean_up(*manifest);
    // Has to come before the handover below, which moves the manifest away. The dirty mark is what
    // clean_up goes by: a school settled as false is not opened again.
    remember_school(*school_dir, manifest->org_id, dirty);
    if (handover_ != nullptr) {
        if (dirty) {
            // A school the clean-up will rewrite is read again by the push.
            handover_->manifests.erase(*school_dir);
        } else {
            // Held to the end of the push: a record list grown one photo at a time has room
            // for a third more.
            for (TeacherRec& t : manifest->teachers)
                t.photos.shrink_to_fit();
            handover_->manifests.insert_or_assign(*school_dir, std::move(*manifest));
        }
    }
    return {};
}

void Pull::count_photo() {
    ++done_;
    const std::uint64_t total = listed_.photo_count;
    // Reports every fifth photo and the last one: a total of 12 gives reports at 5, 10 and 12.
    if (done_ == total || done_ % 5 == 0)
        sender_.progress(done_, std::max<std::uint64_t>(total, 1));
}

}  // namespace pull_detail

std::string pull_summary_text(const PullSummary& s) {
    return fmt::format("городов +{}, школ +{}, учителей +{}, фото +{} (скачано превью {})",
                       s.cities_created, s.schools_created, s.teachers_created, s.photos_added,
                       s.previews_downloaded);
}

CatalogText apply_server_catalog(const api::ApiClient& client, const fs::path& root,
                                 const ServerCatalog& server, bool merge, const OpSender& sender) {
    return pull_detail::Pull(client, root, merge, sender).run(server, nullptr);
}

CatalogText apply_server_catalog(const api::ApiClient& client, const fs::path& root,
                                 ServerCatalog&& server, bool merge, const OpSender& sender,
                                 SyncHandover* handover) {
    // The same catalog is passed twice, once to be read and once as the storage run may empty city
    // by city. The caller's catalog is left without its schools for the cities that were settled.
    return pull_detail::Pull(client, root, merge, sender, handover).run(server, &server);
}

}  // namespace kev::ops::catalog
