// The reply of cattree_batch applied: the ids it gives written into the school records and the
// journal's cities, the twins a row sent again would make settled, and the rows sent without an
// answer kept for the next push.
#include <algorithm>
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

// The reply's rows: "rows" of an object, or the reply itself; nothing when neither is an array.
const json* reply_rows(const json& reply) {
    if (reply.is_object()) {
        auto rows = reply.find("rows");
        return rows != reply.end() && rows->is_array() ? &*rows : nullptr;
    }
    return reply.is_array() ? &reply : nullptr;
}

namespace {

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

}  // namespace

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
        // A row sent again under the reference of a request whose reply was lost: that request
        // made what it names, not this one.
        const bool resent = std::any_of(
            run.journal.unanswered_rows.begin(), run.journal.unanswered_rows.end(),
            [&](const UnansweredRow& r) { return r.local_ref == ref && kind == r.kind; });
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
                if (!take_over_twin_school(run, schools, i, dropped) && !resent)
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
                    if (!resent)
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

}  // namespace kev::ops::catalog::push_detail
