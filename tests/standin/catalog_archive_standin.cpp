/*
 * Answers teacher creation, photo upload and the photo list from one State, so a photo accepted by
 * an upload shows up in the next getsotrph reply. The route handlers hold that State through a
 * shared_ptr and lock its mutex before touching it; the test reads copies of the recorded bodies
 * under the same mutex. The portrait list stands apart as a fixed reply routed per album.
 */
#include "standin/catalog_archive_standin.h"

namespace kev::standin {

using nlohmann::json;

namespace {

// (title, city id, org id) of "{title}_{city}_{org}"; zeros when the name carries no ids.
struct SchoolName {
    std::string title;
    std::uint64_t city = 0;
    std::uint64_t org = 0;
};

SchoolName read_school(const std::string& name) {
    // The name is split from the right, so a title may hold underscores: "School_5_12_34" gives
    // title "School_5", city 12 and org 34.
    const auto last = name.rfind('_');
    // With the only underscore at position 0, last - 1 would wrap round and rfind would find the
    // same underscore again, hence the check for 0.
    const auto before =
        last == std::string::npos || last == 0 ? std::string::npos : name.rfind('_', last - 1);
    if (before == std::string::npos)
        return {name};
    // stoull throws on a part with no leading number or one too large; the whole name then becomes
    // the title and both ids stay 0.
    try {
        return {name.substr(0, before), std::stoull(name.substr(before + 1, last - before - 1)),
                std::stoull(name.substr(last + 1))};
    } catch (const std::exception&) {
        return {name};
    }
}

}  // namespace

CatalogArchiveStandin::CatalogArchiveStandin(Server& site) : site_(site) {
    auto st = state_;
    site.route("GET", "/api/getsotrph", [st](const RecordedRequest&) {
        std::lock_guard lock(st->mu);
        return Reply::json(st->server_photos.dump());
    });
    site.route("POST", "/api/create_teachers_batch", [st](const RecordedRequest& r) {
        // With exceptions off, a broken body parses to a discarded value: it is still recorded,
        // fails is_object and gets an empty result.
        const json body = json::parse(r.body, nullptr, false);
        std::lock_guard lock(st->mu);
        st->teacher_bodies.push_back(body);
        json result = json::array();
        if (body.is_object() && body.contains("teachers") && body["teachers"].is_object()) {
            for (const auto& [city, schools] : body["teachers"].items()) {
                for (const auto& [school, names] : schools.items()) {
                    const SchoolName s = read_school(school);
                    for (const json& fio : names) {
                        // Numbering follows iteration, and nlohmann's default object iterates by
                        // sorted key: two names under the first school get 100 and 101, the next
                        // school starts at 102.
                        result.push_back({{"fio", fio},
                                          {"city_title", city},
                                          {"org_title", s.title},
                                          {"id_city", s.city},
                                          {"id_org", s.org},
                                          {"id_sotr", st->next_teacher++}});
                    }
                }
            }
        }
        return Reply::json(json{{"result", result}}.dump());
    });
    site.route("POST", "/api/upload_teacher_photos", [st](const RecordedRequest& r) {
        const json body = json::parse(r.body, nullptr, false);
        std::lock_guard lock(st->mu);
        st->upload_bodies.push_back(body);
        json result = json::array();
        if (body.is_object() && body.contains("files") && body["files"].is_array()) {
            for (const json& f : body["files"]) {
                const std::uint64_t id = st->next_photo++;
                result.push_back({{"city_id", f.value("city_id", 0)},
                                  {"org_id", f.value("org_id", 0)},
                                  {"teacher_id", f.value("teacher_id", 0)},
                                  {"photo_id", id}});
                // The keys change to those of the photo list: imagehash becomes ihash, md5 becomes
                // hash. push_back needs server_photos to be an array or null, so a test that sets
                // another kind of reply cannot combine it with uploads.
                st->server_photos.push_back({{"photo_id", id},
                                             {"ihash", f.value("imagehash", "")},
                                             {"hash", f.value("md5", "")},
                                             {"width", f.value("width", 0)},
                                             {"height", f.value("height", 0)}});
            }
        }
        return Reply::json(json{{"result", result}}.dump());
    });
}

void CatalogArchiveStandin::set_portraits(std::uint64_t album_id, json files) {
    site_.route("GET", "/api/" + std::to_string(album_id) + "/copysortfilessotr",
                Reply::json(json{{"files", std::move(files)}}.dump()));
}

// Also discards what earlier uploads added to the list; the photo id counter runs on.
void CatalogArchiveStandin::set_server_photos(json reply) {
    std::lock_guard lock(state_->mu);
    state_->server_photos = std::move(reply);
}

std::vector<json> CatalogArchiveStandin::teacher_requests() const {
    std::lock_guard lock(state_->mu);
    return state_->teacher_bodies;
}

std::vector<json> CatalogArchiveStandin::upload_requests() const {
    std::lock_guard lock(state_->mu);
    return state_->upload_bodies;
}

json portrait(const std::string& src, const std::string& dst, const std::string& src_url) {
    json p = {{"src", src}, {"dst", dst}};
    if (!src_url.empty())
        p["src_url"] = src_url;
    return p;
}

json server_teacher_photo(std::uint64_t photo_id, const std::string& ihash, std::uint64_t width,
                          std::uint64_t height, const std::string& md5) {
    json p = {{"photo_id", photo_id}, {"ihash", ihash}, {"width", width}, {"height", height}};
    // Without md5 the hash key is absent, whereas an uploaded photo without md5 is listed with an
    // empty hash.
    if (!md5.empty())
        p["hash"] = md5;
    return p;
}

}  // namespace kev::standin
