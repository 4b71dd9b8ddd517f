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
#include "ops/catalog/renamed_folders.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog::push_detail {

namespace fs = std::filesystem;
using nlohmann::json;

const CityDir* city_by_dir(const Journal& journal, std::string_view dir) {
    for (const CityDir& c : journal.cities) {
        if (c.dir == dir)
            return &c;
    }
    return nullptr;
}

namespace {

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
    // A folder without a record that holds the own pictures of a teacher whose folder is gone
    // (moved to another school, or copied and the original renamed), or, in that teacher's
    // school, only pictures of hers that other teachers hold too: made a new teacher, it would
    // be that teacher's twin, its photos flagged as the other's. Logged once.
    bool not_new(const fs::path& folder);
    // The school's row, nothing when the school needs none.
    Result<std::optional<json>, std::string> school_row(const fs::path& school,
                                                        const std::string& city_name);

    PushRun& run_;
    // Such folders with their log lines, found at the first folder without a record.
    std::optional<std::map<fs::path, std::string>> not_new_;
};

bool TreeWalk::not_new(const fs::path& folder) {
    if (!not_new_) {
        not_new_.emplace();
        CatalogFolders catalog = read_catalog_folders(run_.root);
        if (!catalog.lost.empty())
            read_unclaimed_files(catalog);
        for (const LostRecord& lost : catalog.lost) {
            const Recognition r = recognise(catalog, signs_of(lost.rec), *lost.rec.sotr_id, {});
            for (const UnclaimedFolder* u : r.candidates)
                not_new_->try_emplace(
                    u->folder,
                    fmt::format("папка «{}»: в ней снимки учителя «{}» школы «{}» — новым "
                                "учителем не отправляется",
                                below_root_text(run_.root, u->folder),
                                text::escape_controls(lost.rec.fio),
                                text::escape_controls(file_name_text(lost.school))));
            if (!r.candidates.empty())
                continue;
            // Pictures other teachers hold too do not tell whose the folder is: the teacher's
            // renamed, or a new one's. Only the studio can say which.
            const std::string gone =
                text::escape_controls(file_name_text(teacher_folder(lost.school, lost.rec)));
            for (const UnclaimedFolder* u : r.shared) {
                if (u->school != lost.school)
                    continue;
                not_new_->try_emplace(
                    u->folder,
                    fmt::format("папка «{}»: в ней только снимки, которые есть и у других "
                                "учителей, и среди них снимки учителя «{}» этой школы, чьей папки "
                                "«{}» нет, — новым учителем не отправляется: если это его папка, "
                                "верните ей имя «{}»; если это другой учитель, создайте снова "
                                "папку «{}»",
                                below_root_text(run_.root, u->folder),
                                text::escape_controls(lost.rec.fio), gone, gone, gone));
            }
        }
    }
    auto it = not_new_->find(folder);
    if (it == not_new_->end())
        return false;
    if (!it->second.empty()) {
        run_.sender.log(it->second);
        it->second.clear();
    }
    return true;
}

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
                needs_row =
                    !keys.contains(normalize_name(file_name_text(e.path))) && !not_new(e.path);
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
        if (folder_keys.contains(name) || not_new(e.path))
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

}  // namespace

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
