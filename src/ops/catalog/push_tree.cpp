// The tree rows of the push: the walk that finds cities, schools and teachers the service does
// not know yet, the one cattree_batch request, and the ids of its reply written back.
#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/folder_listing.h"
#include "ops/catalog/push_steps.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog::push_detail {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const CityDir* city_by_dir(const Journal& journal, std::string_view dir) {
    for (const CityDir& c : journal.cities) {
        if (c.dir == dir)
            return &c;
    }
    return nullptr;
}

// The key of a loose photo of the school folder itself, when it names a teacher.
std::optional<std::pair<std::string, std::string>> loose_photo_teacher(const ListedEntry& entry) {
    if (!entry.plain_file || !is_catalog_image(entry.path))
        return std::nullopt;
    return teacher_name_from_stem(kev::text::utf8_lossy(entry.path.stem().string()));
}

json teacher_row(const TeacherRec& t) {
    return {{"local_ref", t.local_ref}, {"fio", t.fio}};
}

class TreeWalk {
  public:
    explicit TreeWalk(PushRun& run) : run_(run) {}

    Result<json, std::string> city_rows(const std::vector<fs::path>& listing);
    // The manifests as the walk left them on disk, by school folder.
    std::map<fs::path, Manifest> walked;
    // The school and teacher rows of the request, with their folders.
    std::vector<UnansweredRow> sent;

  private:
    // The reference a row of the folder went under without an answer, else a fresh one: the
    // service answers a row sent again under it with the id it made.
    std::string ref_for(const std::string& kind, const fs::path& folder) const {
        std::string ref = run_.journal.unanswered_ref(kind, folder);
        return ref.empty() ? new_local_ref() : ref;
    }
    // A folder without a record that was a teacher the service removed gets that teacher's
    // record back (its old id; nothing goes to it), not a new teacher on the service.
    bool take_removed_teachers(Manifest& m, const std::vector<ListedEntry>& entries);
    // The school's row, nothing when the school needs none.
    Result<std::optional<json>, std::string> school_row(const fs::path& school,
                                                        const std::string& city_name);

    PushRun& run_;
};

Result<json, std::string> TreeWalk::city_rows(const std::vector<fs::path>& listing) {
    json rows = json::array();
    for (const fs::path& city : listing) {
        const std::string name = file_name_text(city);
        if (is_set_aside_name(name))
            continue;
        auto schools = plain_folder_entries(city);
        if (!schools) {
            if (!plain_folder(city))
                continue;
            schools.emplace();  // a folder that cannot be listed holds no schools to send
        }
        const CityDir* entry = city_by_dir(run_.journal, name);
        const bool known = entry != nullptr && entry->city_id != 0;
        json orgs = json::array();
        for (const ListedEntry& school : *schools) {
            if (!school.plain_folder)
                continue;
            auto row = school_row(school.path, name);
            if (!row)
                return fail(std::move(row).error());
            if (*row)
                orgs.push_back(std::move(**row));
        }
        if (orgs.empty() && known)
            continue;
        const json id = entry != nullptr && entry->city_id != 0 ? json(entry->city_id) : json();
        rows.push_back({{"local_ref", entry != nullptr ? entry->local_ref : new_local_ref()},
                        {"city", {{"title", name}, {"id", id}}},
                        {"orgs", std::move(orgs)}});
    }
    return rows;
}

bool TreeWalk::take_removed_teachers(Manifest& m, const std::vector<ListedEntry>& entries) {
    if (run_.journal.removed_by_service.empty())
        return false;
    std::set<std::string> keys;
    for (const TeacherRec& t : m.teachers) {
        if (!t.dir.empty())
            keys.insert(normalize_name(t.dir));
        keys.insert(normalize_name(sanitize_folder_name(t.fio)));
    }
    bool changed = false;
    for (const ListedEntry& e : entries) {
        if (!e.plain_folder)
            continue;
        const std::string name = file_name_text(e.path);
        if (keys.contains(normalize_name(name)))
            continue;
        // A school whose records went with their ids (an overwrite, a lost catalog.json) is
        // known by where its teachers' folders lie.
        const ServiceRemoval* removed = run_.journal.removed_teacher(m.org_id, e.path);
        if (removed == nullptr)
            continue;
        // A school the service removed, not one new to it: made again, its teachers' photos
        // would go up under new ids.
        if (m.org_id == 0 && removed->org_id != 0)
            m.org_id = removed->org_id;
        const bool held =
            std::any_of(m.teachers.begin(), m.teachers.end(),
                        [&](const TeacherRec& t) { return t.sotr_id == removed->sotr_id; });
        if (held)
            continue;
        m.teachers.push_back(TeacherRec{new_local_ref(), removed->sotr_id, removed->fio, name, {}});
        keys.insert(normalize_name(name));
        run_.sender.log(
            fmt::format("учитель «{}» снят с сервера — не отправляется, пока вы не "
                        "перенесёте фото в другого учителя",
                        text::escape_controls(removed->fio)));
        changed = true;
    }
    return changed;
}

Result<std::optional<json>, std::string> TreeWalk::school_row(const fs::path& school,
                                                              const std::string& city_name) {
    std::optional<Manifest> read;
    if (run_.handover != nullptr) {
        if (auto held = run_.handover->manifests.extract(school))
            read = std::move(held.mapped());
    }
    if (!read)
        read = read_manifest(school);
    if (!read) {
        const CityDir* city = city_by_dir(run_.journal, city_name);
        read = Manifest{1, ref_for("org", school), city != nullptr ? city->city_id : 0,
                        0, file_name_text(school), {}};
        if (auto w = write_manifest(school, *read); !w)
            return fail(std::move(w).error());
    }
    Manifest& m = *read;
    const std::vector<ListedEntry> entries = listed_entries(school);
    if (take_removed_teachers(m, entries)) {
        if (auto w = write_manifest(school, m); !w)
            return fail(std::move(w).error());
    }

    bool needs_row = m.org_id == 0;
    for (const TeacherRec& t : m.teachers)
        needs_row = needs_row || !t.sotr_id;
    if (!needs_row) {
        std::set<std::string> keys;
        for (const TeacherRec& t : m.teachers) {
            if (!t.dir.empty())
                keys.insert(normalize_name(t.dir));
            keys.insert(normalize_name(sanitize_folder_name(t.fio)));
        }
        for (const ListedEntry& e : entries) {
            if (e.plain_folder) {
                needs_row = !keys.contains(normalize_name(file_name_text(e.path)));
            } else if (auto loose = loose_photo_teacher(e)) {
                needs_row = !keys.contains(loose->second);
            }
            if (needs_row)
                break;
        }
    }
    if (!needs_row) {
        walked.emplace(school, std::move(m));
        return std::optional<json>();
    }

    json teachers = json::array();
    for (const TeacherRec& t : m.teachers) {
        if (!t.sotr_id)
            teachers.push_back(teacher_row(t));
    }
    std::set<std::string> folder_keys;
    std::set<std::string> seen;
    for (const TeacherRec& t : m.teachers) {
        const std::string key = t.dir.empty() ? sanitize_folder_name(t.fio) : t.dir;
        folder_keys.insert(key);
        seen.insert(normalize_name(key));
    }
    const std::size_t before = m.teachers.size();
    for (const ListedEntry& e : entries) {
        if (!e.plain_folder)
            continue;
        const std::string name = file_name_text(e.path);
        if (folder_keys.contains(name))
            continue;
        seen.insert(normalize_name(name));
        m.teachers.push_back(TeacherRec{ref_for("teacher", e.path), std::nullopt, name, name, {}});
        teachers.push_back(teacher_row(m.teachers.back()));
    }
    for (const ListedEntry& e : entries) {
        auto loose = loose_photo_teacher(e);
        if (!loose || seen.contains(loose->second))
            continue;
        seen.insert(loose->second);
        m.teachers.push_back(TeacherRec{new_local_ref(), std::nullopt, loose->first, "", {}});
        teachers.push_back(teacher_row(m.teachers.back()));
    }
    if (m.teachers.size() != before) {
        if (auto w = write_manifest(school, m); !w)
            return fail(std::move(w).error());
    }
    if (m.org_id == 0)
        sent.push_back(UnansweredRow{"org", m.local_ref, school.string()});
    for (const TeacherRec& t : m.teachers) {
        if (!t.sotr_id)
            sent.push_back(
                UnansweredRow{"teacher", t.local_ref, teacher_folder(school, t).string()});
    }
    json row{{"local_ref", m.local_ref},
             {"id", m.org_id != 0 ? json(m.org_id) : json()},
             {"title", file_name_text(school)},
             {"teachers", std::move(teachers)}};
    walked.emplace(school, std::move(m));
    return std::optional<json>(std::move(row));
}

// The reply's rows: "rows" of an object, or the reply itself; nothing when neither is an array.
const json* reply_rows(const json& reply) {
    if (reply.is_object()) {
        auto rows = reply.find("rows");
        return rows != reply.end() && rows->is_array() ? &*rows : nullptr;
    }
    return reply.is_array() ? &reply : nullptr;
}

bool empty_folder(const fs::path& folder) {
    std::error_code ec;
    return plain_folder(folder) && fs::is_empty(folder, ec) && !ec;
}

// The record of the k-th teacher has just taken its id from a row sent again under its
// reference, and another record of the school (the one a pull made of the service's teacher,
// renamed on the service meanwhile) holds that id already: the service made one teacher, so one
// record stands for it. The sent record keeps the studio's folder and photos and takes the
// service's name; its folder follows that name when the other's is an empty one the pull made.
// Whether it had a twin.
bool take_over_twin(PushRun& run, CatalogOrgFolder& school, std::size_t k) {
    std::vector<TeacherRec>& teachers = school.manifest.teachers;
    const std::uint64_t id = *teachers[k].sotr_id;
    std::size_t twin = teachers.size();
    for (std::size_t i = 0; i < teachers.size(); ++i) {
        if (i != k && teachers[i].sotr_id == id) {
            twin = i;
            break;
        }
    }
    if (twin == teachers.size())
        return false;
    TeacherRec& own = teachers[k];
    TeacherRec& other = teachers[twin];
    const fs::path own_folder = teacher_folder(school.org_dir, own);
    const fs::path other_folder = teacher_folder(school.org_dir, other);
    if (run.handover != nullptr) {
        run.handover->teacher_listings.erase(own_folder.native());
        run.handover->teacher_listings.erase(other_folder.native());
    }
    own.fio = other.fio;
    if (other_folder != own_folder && empty_folder(other_folder) && plain_folder(own_folder) &&
        lies_inside(other_folder, school.org_dir)) {
        std::error_code ec;
        fs::remove(other_folder, ec);
        if (!ec)
            fs::rename(own_folder, other_folder, ec);
        if (!ec) {
            own.dir = file_name_text(other_folder);
            run.sender.log(fmt::format(
                "учитель «{}»: папка «{}» переименована в «{}» — так учитель назван на сервере",
                text::escape_controls(own.fio), text::escape_controls(file_name_text(own_folder)),
                text::escape_controls(own.dir)));
        } else if (!plain_folder(other_folder)) {
            std::error_code again;
            fs::create_directory(other_folder, again);
        }
    }
    // The other record's photos are the service's, bound to files of its own folder: the next
    // pull binds them to the files of this one.
    teachers.erase(teachers.begin() + static_cast<std::ptrdiff_t>(twin));
    ++run.summary.twins_taken_over;
    if (run.handover != nullptr)
        ++run.handover->teachers_not_new;
    return true;
}

// Whether the folder holds nothing but its records and empty folders: what a pull makes of a
// school it did not find.
bool only_made_by_pull(const fs::path& folder) {
    auto entries = plain_folder_entries(folder);
    if (!entries)
        return false;
    return std::all_of(entries->begin(), entries->end(), [](const ListedEntry& e) {
        if (e.plain_file)
            return file_name_text(e.path) == MANIFEST_FILE;
        return e.plain_folder && empty_folder(e.path);
    });
}

// The school of schools[i] has just taken its id from a row sent again under its reference,
// and another school folder of the city (the one a pull made of the service's school, renamed
// on the service meanwhile) holds that id already: the service made one school. When the other
// folder holds nothing of the studio's, it goes, and the studio's folder follows the service's
// name. Whether it did.
bool take_over_twin_school(PushRun& run, std::vector<CatalogOrgFolder>& schools, std::size_t i,
                           std::vector<bool>& dropped) {
    const std::uint64_t id = schools[i].manifest.org_id;
    std::size_t twin = schools.size();
    for (std::size_t j = 0; j < schools.size(); ++j) {
        if (j != i && !dropped[j] && schools[j].manifest.org_id == id &&
            schools[j].city_dir == schools[i].city_dir) {
            twin = j;
            break;
        }
    }
    if (twin == schools.size() || !only_made_by_pull(schools[twin].org_dir) ||
        !lies_inside(schools[twin].org_dir, run.root))
        return false;
    const fs::path other = schools[twin].org_dir;
    std::error_code ec;
    for (const ListedEntry& e : listed_entries(other))
        fs::remove(e.path, ec);
    fs::remove(other, ec);
    if (ec || plain_folder(other))
        return false;
    const fs::path own = schools[i].org_dir;
    fs::rename(own, other, ec);
    if (!ec) {
        schools[i].org_dir = other;
        run.sender.log(fmt::format(
            "школа «{}»: папка «{}» переименована в «{}» — так школа названа на сервере",
            text::escape_controls(schools[twin].manifest.title),
            text::escape_controls(file_name_text(own)),
            text::escape_controls(file_name_text(other))));
    } else {
        fs::create_directory(other, ec);
    }
    schools[i].manifest.title = schools[twin].manifest.title;
    if (run.handover != nullptr) {
        // Its teachers' folders moved with it.
        run.handover->teacher_listings.clear();
        run.handover->teachers_not_new += schools[twin].manifest.teachers.size();
        ++run.handover->schools_not_new;
    }
    dropped[twin] = true;
    return true;
}

void apply_rows(PushRun& run, const json& rows) {
    std::vector<CatalogOrgFolder>& schools = run.schools;
    std::vector<bool> changed(schools.size(), false);
    std::vector<bool> dropped(schools.size(), false);
    for (const json& row : rows) {
        if (!row.is_object())
            continue;
        const json kind = row.value("kind", json());
        const json ref_value = row.value("local_ref", json());
        const std::string ref = ref_value.is_string() ? ref_value.get<std::string>() : "";
        const auto id = positive_id(row.value("id", json()));
        if (!kind.is_string() || !id)
            continue;
        if (kind == "org") {
            for (std::size_t i = 0; i < schools.size(); ++i) {
                Manifest& m = schools[i].manifest;
                if (m.local_ref != ref || m.org_id == *id)
                    continue;
                m.org_id = *id;
                if (m.city_id == 0) {
                    const CityDir* city =
                        city_by_dir(run.journal, file_name_text(schools[i].city_dir));
                    m.city_id = city != nullptr ? city->city_id : 0;
                }
                changed[i] = true;
                if (!take_over_twin_school(run, schools, i, dropped))
                    ++run.summary.schools_created;
                break;
            }
        } else if (kind == "teacher") {
            for (std::size_t i = 0; i < schools.size(); ++i) {
                for (std::size_t k = 0; k < schools[i].manifest.teachers.size(); ++k) {
                    TeacherRec& t = schools[i].manifest.teachers[k];
                    if (t.local_ref != ref || t.sotr_id == *id)
                        continue;
                    t.sotr_id = *id;
                    changed[i] = true;
                    if (take_over_twin(run, schools[i], k))
                        break;
                    ++run.summary.teachers_created;
                }
            }
        } else if (kind == "city") {
            // An unbound city counts as created; the next pull binds its folder by title.
            auto city = std::find_if(run.journal.cities.begin(), run.journal.cities.end(),
                                     [&](const CityDir& c) { return c.local_ref == ref; });
            if (city == run.journal.cities.end() || city->city_id == 0)
                ++run.summary.cities_created;
            if (city != run.journal.cities.end()) {
                city->city_id = *id;
                run.cities_changed = true;
            }
        }
    }
    // A manifest that does not take its ids now is sent again under the same references; the
    // photos go by what the disk holds.
    std::vector<CatalogOrgFolder> kept;
    for (std::size_t i = 0; i < schools.size(); ++i) {
        if (dropped[i])
            continue;
        if (changed[i]) {
            if (auto w = write_manifest(schools[i].org_dir, schools[i].manifest); !w) {
                run.sender.log(manifest_not_written_line(w.error()));
                auto on_disk = read_manifest(schools[i].org_dir);
                if (!on_disk)
                    continue;
                schools[i].manifest = std::move(*on_disk);
            }
        }
        kept.push_back(std::move(schools[i]));
    }
    schools = std::move(kept);
}

}  // namespace

void note_unanswered(PushRun& run, const std::vector<UnansweredRow>& sent) {
    read_journal_photos(run);
    for (const UnansweredRow& row : sent) {
        std::erase_if(run.journal.unanswered_rows, [&](const UnansweredRow& r) {
            return r.kind == row.kind && r.file == row.file;
        });
        run.journal.unanswered_rows.push_back(row);
    }
    if (auto w = write_catalog_journal(run.root, run.journal); !w)
        run.sender.log(fmt::format("журнал каталога не записан: {}", w.error()));
}

// Rows answered are settled: their references need keeping no longer.
void settle_answered(PushRun& run, const json& rows) {
    std::set<std::string> answered;
    for (const json& row : rows) {
        if (row.is_object() && row.value("local_ref", json()).is_string() &&
            positive_id(row.value("id", json())))
            answered.insert(row["local_ref"].get<std::string>());
    }
    const auto before = run.journal.unanswered_rows.size();
    std::erase_if(run.journal.unanswered_rows,
                  [&](const UnansweredRow& r) { return answered.contains(r.local_ref); });
    if (run.journal.unanswered_rows.size() != before)
        run.cities_changed = true;
}

std::vector<CatalogOrgFolder> list_schools(const fs::path& root,
                                           std::map<fs::path, Manifest> walked) {
    std::vector<CatalogOrgFolder> out;
    for_each_school_folder(root, [&](const fs::path& city, const fs::path& school) {
        std::optional<Manifest> manifest;
        if (auto it = walked.find(school); it != walked.end())
            manifest = std::move(it->second);
        else
            manifest = read_manifest(school);
        if (manifest)
            out.push_back(CatalogOrgFolder{city, school, std::move(*manifest)});
    });
    return out;
}

TextStatus push_tree_rows(PushRun& run) {
    std::error_code ec;
    fs::directory_iterator probe(run.root, ec);
    if (ec)
        return fail(fileio::errno_text(ec.value()));
    auto listing = fileio::sorted_entries(run.root);
    if (!listing)
        return fail(fileio::errno_text(EIO));
    TreeWalk walk(run);
    auto rows = walk.city_rows(*listing);
    if (!rows)
        return fail(std::move(rows).error());
    run.schools = list_schools(run.root, std::move(walk.walked));
    if (rows->empty())
        return {};

    auto reply = send_once(run.client, "cattree_batch", rows->dump());
    if (!reply) {
        // The service may have made the rows: the next pull finds them by their folders, and
        // the next push sends them again under the same references, kept in the journal where
        // a lost or overwritten record does not take them.
        if (outcome_unknown(reply.error())) {
            note_unanswered(run, walk.sent);
            return fail(
                fmt::format("cattree_batch: {} — новые записи сверим при следующей "
                            "синхронизации",
                            lost_reply_text(reply.error())));
        }
        return fail(fmt::format("cattree_batch: {}", api::user_error_text(reply.error())));
    }
    const bool refused = report_reply_notice(*reply, run.sender).has_value();
    const json* answered = reply_rows(*reply);
    if (answered == nullptr) {
        ++run.summary.batches_unanswered;
        if (!refused)
            run.sender.log(
                "cattree_batch: ответ сервера не читается — новые записи остались без id и "
                "уйдут при следующей синхронизации");
        return {};
    }
    apply_rows(run, *answered);
    settle_answered(run, *answered);
    return {};
}

}  // namespace kev::ops::catalog::push_detail
