#include "standin/catalog_standin.h"

namespace kev::standin {

using nlohmann::json;

CatalogStandin::CatalogStandin(Server& site) {
    auto state = state_;
    site.route("GET", "/api/getcat", [state](const RecordedRequest&) {
        std::lock_guard lock(state->mu);
        return Reply::json(state->reply.dump());
    });
    site.route_prefix("GET", "/cat/", [state](const RecordedRequest& r) {
        std::lock_guard lock(state->mu);
        // Cuts the five characters of "/cat/", so "/cat/teachers/a.jpg" looks up "teachers/a.jpg",
        // the form of path that put_file takes.
        auto it = state->files.find(r.path.substr(5));
        if (it == state->files.end())
            return Reply::json(R"({"error":"not found"})", 404);
        return it->second;
    });
}

void CatalogStandin::set_reply(json reply) {
    std::lock_guard lock(state_->mu);
    state_->reply = std::move(reply);
}

void CatalogStandin::edit_reply(const std::function<void(json&)>& change) {
    std::lock_guard lock(state_->mu);
    change(state_->reply);
}

void CatalogStandin::put_file(const std::string& path, std::string bytes) {
    put_reply(path, Reply::text(std::move(bytes), 200, "image/webp"));
}

void CatalogStandin::put_reply(const std::string& path, Reply reply) {
    std::lock_guard lock(state_->mu);
    state_->files[path] = std::move(reply);
}

void CatalogStandin::remove_file(const std::string& path) {
    std::lock_guard lock(state_->mu);
    state_->files.erase(path);
}

json cat_city(std::uint64_t id, const std::string& title, json orgs) {
    return {{"id_city", id}, {"title", title}, {"orgs", std::move(orgs)}};
}

json cat_org(std::uint64_t id, const std::string& title, json teachers) {
    return {{"id_org", id}, {"title", title}, {"teachers", std::move(teachers)}};
}

json cat_teacher(std::uint64_t id, const std::string& fio, json photos) {
    return {{"id_sotr", id}, {"fio", fio}, {"photos", std::move(photos)}};
}

json cat_photo(std::uint64_t id, const std::string& md5, std::uint64_t w, std::uint64_t h,
               const std::string& preview_url, bool orig, const std::string& ihash) {
    json p = {{"id_photo", id}, {"md5", md5}, {"ihash", ihash}, {"w", w}, {"h", h}, {"orig", orig}};
    if (!preview_url.empty())
        p["preview_url"] = preview_url;
    return p;
}

}  // namespace kev::standin
