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

  private:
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
        read = Manifest{1, new_local_ref(),        city != nullptr ? city->city_id : 0,
                        0, file_name_text(school), {}};
        if (auto w = write_manifest(school, *read); !w)
            return fail(std::move(w).error());
    }
    Manifest& m = *read;
    const std::vector<ListedEntry> entries = listed_entries(school);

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
        m.teachers.push_back(TeacherRec{new_local_ref(), std::nullopt, name, name, {}});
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

void apply_rows(PushRun& run, const json& rows) {
    std::vector<CatalogOrgFolder>& schools = run.schools;
    std::vector<bool> changed(schools.size(), false);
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
                ++run.summary.schools_created;
                break;
            }
        } else if (kind == "teacher") {
            for (std::size_t i = 0; i < schools.size(); ++i) {
                for (TeacherRec& t : schools[i].manifest.teachers) {
                    if (t.local_ref != ref || t.sotr_id == *id)
                        continue;
                    t.sotr_id = *id;
                    changed[i] = true;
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
        // The service may have made the rows: the next pull finds them by their folders.
        if (outcome_unknown(reply.error()))
            return fail(
                fmt::format("cattree_batch: {} — новые записи сверим при следующей "
                            "синхронизации",
                            api::user_error_text(reply.error())));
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
    return {};
}

}  // namespace kev::ops::catalog::push_detail
