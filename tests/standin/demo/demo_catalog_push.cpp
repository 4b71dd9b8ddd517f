/*
 * Answers the two push routes by merging what the client sends into the catalog's own reply and
 * returning the ids. The constructor first restores the catalog and previews saved in the state
 * folder, then raises the id counter above the ids it finds, and only then mounts the routes. Each
 * request runs under one mutex, changes the reply inside edit_reply and saves it there, so the
 * file on disk follows the catalog. Teachers must be pushed through the tree route before their
 * photos, because an upload looks them up by id.
 */
#include "standin/demo/demo_catalog_push.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "util/base64.h"

namespace kev::standin::demo {

namespace fs = std::filesystem;
using kev::testing::read_bytes;
using nlohmann::json;

namespace {

constexpr const char* kSavedCatalog = "catalog_push.json";
constexpr const char* kPreviewFolder = "catalog_push";

// Writes beside the target and then renames, so a reader finds either the old file or the complete
// new one. Errors are not reported; when the rename fails, the old file stays.
void save(const fs::path& path, const std::string& bytes) {
    const fs::path tmp = path.string() + ".tmp";
    {
        // The inner scope closes the stream, and so flushes it, before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
}

// Zero stands for "no id" throughout: a missing key, a negative number, a text or a value that is
// no object all give 0. The upload also reads width and height this way.
std::uint64_t id_of(const json& v, const char* key) {
    const auto it = v.find(key);
    return it != v.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// The element of list whose id_key equals id, else the one titled title, else a new one.
json& find_or_add(json& list, const char* id_key, std::uint64_t id, const char* title_key,
                  const std::string& title, std::uint64_t& next_id, const json& fresh) {
    for (json& e : list) {
        if (id != 0 && id_of(e, id_key) == id)
            return e;
    }
    // Titles are compared only when the row carries no id, so a row pushed twice without one gets
    // the same element and id again.
    if (id == 0) {
        for (json& e : list) {
            if (e.value(title_key, "") == title)
                return e;
        }
    }
    json added = fresh;
    // An id that the list does not hold is kept for the new element; only a row without one draws
    // from next_id.
    added[id_key] = id != 0 ? id : next_id++;
    added[title_key] = title;
    list.push_back(std::move(added));
    return list.back();
}

}  // namespace

struct DemoCatalogPush::State {
    std::mutex mu;
    CatalogStandin* catalog = nullptr;
    fs::path dir;
    // One counter numbers cities, orgs, teachers and photos alike, so two ids drawn from it never
    // coincide, whatever their kind.
    std::uint64_t next_id = 90000;

    // Called with the catalog's reply under its lock.
    void persist(const json& reply) const {
        std::error_code ec;
        fs::create_directories(dir, ec);
        save(dir / kSavedCatalog, reply.dump(1));
    }

    // Answers parent before children: a city with one org of two teachers yields four rows. Each
    // echoes its local_ref, by which the client can tell which of its rows got which id. Rows that
    // are no array, including a body that failed to parse, get an empty answer.
    json tree(const json& rows) {
        json answer = json::array();
        if (!rows.is_array())
            return {{"rows", answer}};
        catalog->edit_reply([&](json& reply) {
            json& cities = reply["cities"];
            for (const json& row : rows) {
                const json& city_row = row.value("city", json::object());
                json& city =
                    find_or_add(cities, "id_city", id_of(city_row, "id"), "title",
                                city_row.value("title", ""), next_id, {{"orgs", json::array()}});
                answer.push_back({{"kind", "city"},
                                  {"local_ref", row.value("local_ref", "")},
                                  {"id", city["id_city"]}});
                for (const json& org_row : row.value("orgs", json::array())) {
                    json& org = find_or_add(city["orgs"], "id_org", id_of(org_row, "id"), "title",
                                            org_row.value("title", ""), next_id,
                                            {{"teachers", json::array()}});
                    answer.push_back({{"kind", "org"},
                                      {"local_ref", org_row.value("local_ref", "")},
                                      {"id", org["id_org"]}});
                    for (const json& t : org_row.value("teachers", json::array())) {
                        // Teachers are matched by fio alone within their org; the 0 passed as id
                        // turns the id lookup off.
                        json& teacher =
                            find_or_add(org["teachers"], "id_sotr", 0, "fio", t.value("fio", ""),
                                        next_id, {{"photos", json::array()}});
                        answer.push_back({{"kind", "teacher"},
                                          {"local_ref", t.value("local_ref", "")},
                                          {"id", teacher["id_sotr"]}});
                    }
                }
            }
            persist(reply);
        });
        return {{"rows", answer}};
    }

    json upload(const json& body) {
        json result = json::array();
        std::vector<std::pair<std::string, std::string>> previews;
        catalog->edit_reply([&](json& reply) {
            for (const json& f : body.value("files", json::array())) {
                const std::uint64_t teacher_id = id_of(f, "teacher_id");
                const std::string md5 = f.value("md5", "");
                // One walk over the whole tree finds the target teacher and also another teacher
                // who already has a photo with this md5. The pointer stays valid because nothing
                // is added to the cities, orgs or teachers meanwhile.
                json* teacher = nullptr;
                std::uint64_t dup_of = 0;
                for (json& c : reply["cities"])
                    for (json& o : c["orgs"])
                        for (json& t : o["teachers"]) {
                            if (id_of(t, "id_sotr") == teacher_id)
                                teacher = &t;
                            for (const json& p : t["photos"])
                                if (!md5.empty() && p.value("md5", "") == md5 &&
                                    id_of(t, "id_sotr") != teacher_id)
                                    dup_of = id_of(t, "id_sotr");
                        }
                json answer = {{"client_ref", f.value("client_ref", "")}};
                if (teacher == nullptr) {
                    result.push_back(std::move(answer));  // no photo id: the client keeps it new
                    continue;
                }
                std::uint64_t photo_id = id_of(f, "photo_id");
                json* existing = nullptr;
                for (json& p : (*teacher)["photos"])
                    if (photo_id != 0 && id_of(p, "id_photo") == photo_id)
                        existing = &p;
                // A photo id this teacher does not have is not taken over: sending 5 when no photo
                // 5 exists creates one under the next free id.
                if (photo_id == 0 || existing == nullptr)
                    photo_id = next_id++;
                std::string preview_url;
                if (auto webp = base64::decode(f.value("data_small", "")); webp && !webp->empty()) {
                    // The same relative path serves the disk and the catalog. Photo 90000 is saved
                    // as catalog_push/90000.webp and linked as /cat/catalog_push/90000.webp.
                    const std::string path =
                        std::string(kPreviewFolder) + "/" + std::to_string(photo_id) + ".webp";
                    std::error_code ec;
                    fs::create_directories(dir / kPreviewFolder, ec);
                    save(dir / path, *webp);
                    previews.emplace_back(path, *webp);
                    preview_url = "/cat/" + path;
                }
                json photo = cat_photo(photo_id, md5, id_of(f, "width"), id_of(f, "height"),
                                       preview_url, true, f.value("imagehash", ""));
                if (existing != nullptr) {
                    *existing = std::move(photo);
                } else {
                    (*teacher)["photos"].push_back(std::move(photo));
                }
                answer["photo_id"] = photo_id;
                answer["created"] = existing == nullptr;
                if (dup_of != 0)
                    answer["dup_of_sotr"] = dup_of;
                result.push_back(std::move(answer));
            }
            persist(reply);
        });
        // Previews are handed over after edit_reply has returned, so put_file is not called from
        // inside the edit.
        for (auto& [path, webp] : previews)
            catalog->put_file(path, std::move(webp));
        return {{"result", result}};
    }
};

DemoCatalogPush::DemoCatalogPush(Server& site, CatalogStandin& catalog, const fs::path& state_dir)
    : state_(std::make_shared<State>()) {
    state_->catalog = &catalog;
    state_->dir = state_dir;
    std::error_code ec;
    if (fs::exists(state_dir / kSavedCatalog, ec)) {
        // Parsing without exceptions turns a damaged file into a value that is no object, and the
        // catalog then stays as it was filled.
        json kept = json::parse(read_bytes(state_dir / kSavedCatalog), nullptr, false);
        if (kept.is_object() && kept.contains("cities"))
            catalog.set_reply(std::move(kept));
    }
    // With the error code, a missing preview folder simply gives no entries.
    for (const auto& e : fs::directory_iterator(state_dir / kPreviewFolder, ec))
        catalog.put_file(std::string(kPreviewFolder) + "/" + e.path().filename().string(),
                         read_bytes(e.path()));
    // The scan must follow set_reply to see the restored ids. A kept photo 90004 makes the next id
    // 90005, while ids below 90000 change nothing.
    catalog.edit_reply([this](json& reply) {
        for (const json& c : reply.value("cities", json::array())) {
            state_->next_id = std::max(state_->next_id, id_of(c, "id_city") + 1);
            for (const json& o : c.value("orgs", json::array())) {
                state_->next_id = std::max(state_->next_id, id_of(o, "id_org") + 1);
                for (const json& t : o.value("teachers", json::array())) {
                    state_->next_id = std::max(state_->next_id, id_of(t, "id_sotr") + 1);
                    for (const json& p : t.value("photos", json::array()))
                        state_->next_id = std::max(state_->next_id, id_of(p, "id_photo") + 1);
                }
            }
        }
    });
    // The handlers hold the state by shared pointer, so it outlives this object. The catalog is
    // held by plain pointer and must itself outlive the routes.
    auto state = state_;
    site.route("POST", "/api/cattree_batch", [state](const RecordedRequest& r) {
        std::lock_guard lock(state->mu);
        return Reply::json(state->tree(json::parse(r.body, nullptr, false)).dump());
    });
    site.route("POST", "/api/upload_teacher_photos", [state](const RecordedRequest& r) {
        std::lock_guard lock(state->mu);
        return Reply::json(state->upload(json::parse(r.body, nullptr, false)).dump());
    });
}

}  // namespace kev::standin::demo
