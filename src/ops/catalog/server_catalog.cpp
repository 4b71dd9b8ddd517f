#include "ops/catalog/server_catalog.h"

#include <system_error>
#include <unordered_set>

#include "ops/catalog/catalog_tree.h"

namespace kev::ops::catalog {

namespace {

using nlohmann::json;

std::uint64_t u64_of(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::string text_of(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The elements of obj[key] when it is an array; a non-object element reads as defaults.
template <class T, class F>
std::vector<T> list_of(const json& obj, const char* key, F read) {
    std::vector<T> out;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_array())
        return out;
    out.reserve(it->size());
    static const json EMPTY = json::object();
    for (const json& e : *it)
        out.push_back(read(e.is_object() ? e : EMPTY));
    return out;
}

ServerPhoto read_photo(const json& j) {
    ServerPhoto p;
    p.id_photo = u64_of(j, "id_photo");
    p.md5 = text_of(j, "md5");
    p.ihash = text_of(j, "ihash");
    p.w = u64_of(j, "w");
    p.h = u64_of(j, "h");
    if (auto it = j.find("preview_url"); it != j.end() && it->is_string())
        p.preview_url = it->get<std::string>();
    if (auto it = j.find("orig"); it != j.end() && it->is_boolean())
        p.orig = it->get<bool>();
    return p;
}

ServerTeacher read_teacher(const json& j) {
    return {u64_of(j, "id_sotr"), text_of(j, "fio"), list_of<ServerPhoto>(j, "photos", read_photo)};
}

ServerOrg read_org(const json& j) {
    return {u64_of(j, "id_org"), text_of(j, "title"),
            list_of<ServerTeacher>(j, "teachers", read_teacher)};
}

ServerCity read_city(const json& j) {
    return {u64_of(j, "id_city"), text_of(j, "title"), list_of<ServerOrg>(j, "orgs", read_org)};
}

}  // namespace

Result<ServerCatalog, std::string> parse_getcat_reply(const json& reply) {
    if (reply.is_object()) {
        if (auto it = reply.find("error"); it != reply.end() && it->is_string())
            return fail(it->get<std::string>());
    }
    if (!reply.is_object() || !reply.contains("cities") || !reply["cities"].is_array())
        return fail(std::string("getcat: нет поля cities"));
    return ServerCatalog{list_of<ServerCity>(reply, "cities", read_city)};
}

Result<ServerCatalog, std::string> fetch_server_catalog(const api::ApiClient& client) {
    auto reply = client.get_catalog();
    if (!reply)
        return fail("getcat: " + api::user_error_text(reply.error()));
    return parse_getcat_reply(*reply);
}

Result<CatalogRestoreSummary, std::string> catalog_restore_summary(
    const std::filesystem::path& root, const json& reply) {
    auto server = parse_getcat_reply(reply);
    if (!server)
        return fail(std::move(server).error());
    const Journal journal = read_catalog_journal(root);
    const auto folders = find_catalog_org_folders(root);

    std::unordered_set<std::uint64_t> cities, orgs, teachers, photos;
    for (const CityDir& c : journal.cities)
        cities.insert(c.city_id);
    for (const CatalogOrgFolder& f : folders) {
        if (f.manifest.org_id != 0)
            orgs.insert(f.manifest.org_id);
        for (const TeacherRec& t : f.manifest.teachers) {
            if (t.sotr_id)
                teachers.insert(*t.sotr_id);
            for (const PhotoRec& p : t.photos) {
                if (p.photo_id != 0)
                    photos.insert(p.photo_id);
            }
        }
    }

    // Items without an id are counted as the pull treats them: skipped with what they hold.
    CatalogRestoreSummary s;
    for (const ServerCity& city : server->cities) {
        if (city.id_city == 0)
            continue;
        s.new_cities += !cities.contains(city.id_city);
        for (const ServerOrg& org : city.orgs) {
            if (org.id_org == 0)
                continue;
            s.new_schools += !orgs.contains(org.id_org);
            for (const ServerTeacher& t : org.teachers) {
                if (t.id_sotr == 0)
                    continue;
                s.new_teachers += !teachers.contains(t.id_sotr);
                for (const ServerPhoto& p : t.photos)
                    s.new_photos += p.id_photo != 0 && !photos.contains(p.id_photo);
            }
        }
    }
    std::error_code ec;
    s.has_local_files = std::filesystem::exists(root / JOURNAL_FILE, ec) || !folders.empty();
    return s;
}

}  // namespace kev::ops::catalog
