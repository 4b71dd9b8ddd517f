/*
 * Both POST routes run through one handler that records the parsed body, then lets the test's
 * script answer or falls back to the default rule. The default rules draw their new ids from one
 * counter shared by tree rows and photos, and a script can call them through answer_tree and
 * answer_upload to alter a normal answer. The quota routes are fixed replies that do not touch the
 * shared State.
 */
#include "standin/catalog_push_standin.h"

#include <string>

namespace kev::standin {

using nlohmann::json;

namespace {

// A broken body gives a discarded value instead of an exception, so it is recorded too;
// tree_answer then returns an empty row list.
json parsed(const std::string& body) {
    return json::parse(body, nullptr, false);
}

}  // namespace

CatalogPushStandin::CatalogPushStandin(Server& site) : site_(site) {
    route(site, "/api/cattree_batch", &State::tree_bodies, &State::tree, &tree_answer);
    route(site, "/api/upload_teacher_photos", &State::upload_bodies, &State::upload,
          &upload_answer);
}

// Records each body, then answers with the test's script for the route or the default rule.
void CatalogPushStandin::route(Server& site, const std::string& path,
                               std::vector<json> State::*bodies, Script State::*script_of,
                               json (*answer)(State&, const json&)) {
    auto state = state_;
    site.route("POST", path, [state, bodies, script_of, answer](const RecordedRequest& r) {
        const json body = parsed(r.body);
        Script script;
        std::size_t call = 0;
        {
            // Counting and recording under one lock gives each request its own call number, 0 for
            // the first.
            std::lock_guard lock(state->mu);
            call = ((*state).*bodies).size();
            ((*state).*bodies).push_back(body);
            // The script is copied here and run after the lock is released, because it may call
            // answer_tree or answer_upload, which lock the same non-recursive mutex.
            script = (*state).*script_of;
        }
        return script ? script(body, call) : Reply::json(answer(*state, body).dump());
    });
}

// Takes effect from the next request, as the handler looks the script up each time; an empty
// Script brings the default answer back.
void CatalogPushStandin::script_tree(Script script) {
    std::lock_guard lock(state_->mu);
    state_->tree = std::move(script);
}

void CatalogPushStandin::script_upload(Script script) {
    std::lock_guard lock(state_->mu);
    state_->upload = std::move(script);
}

json CatalogPushStandin::answer_tree(const json& rows) {
    return tree_answer(*state_, rows);
}

json CatalogPushStandin::answer_upload(const json& body) {
    return upload_answer(*state_, body);
}

// Rows come out depth first. On a fresh State, a new city with a school of id 77 and two teachers
// is answered with 5000, 77, 5001 and 5002.
json CatalogPushStandin::tree_answer(State& state, const json& rows) {
    std::lock_guard lock(state.mu);
    json out = json::array();
    auto id_of = [&](const json& given) {
        // Only an unsigned JSON number counts as a given id. Parsed text yields one for 77, but
        // json built from a signed int does not, and such a row gets a new id.
        return given.is_number_unsigned() ? given.get<std::uint64_t>() : state.next_id++;
    };
    if (!rows.is_array())
        return {{"rows", out}};
    for (const json& city : rows) {
        out.push_back({{"kind", "city"},
                       {"local_ref", city.value("local_ref", "")},
                       {"id", id_of(city.at("city").value("id", json()))}});
        for (const json& org : city.value("orgs", json::array())) {
            out.push_back({{"kind", "org"},
                           {"local_ref", org.value("local_ref", "")},
                           {"id", id_of(org.value("id", json()))}});
            // Teachers get a new id whatever they carry, and refs are not remembered, so sending
            // the same tree twice gives its teachers different ids.
            for (const json& t : org.value("teachers", json::array()))
                out.push_back({{"kind", "teacher"},
                               {"local_ref", t.value("local_ref", "")},
                               {"id", state.next_id++}});
        }
    }
    return {{"rows", out}};
}

json CatalogPushStandin::upload_answer(State& state, const json& body) {
    std::lock_guard lock(state.mu);
    json result = json::array();
    for (const json& f : body.value("files", json::array())) {
        const json given = f.value("photo_id", json());
        // A photo that names an unsigned photo_id keeps it and uses up no number from the counter.
        const bool replaces = given.is_number_unsigned();
        result.push_back({{"client_ref", f.value("client_ref", "")},
                          {"photo_id", replaces ? given.get<std::uint64_t>() : state.next_id++},
                          {"created", !replaces}});
    }
    return {{"result", result}};
}

void CatalogPushStandin::set_rights_quota(std::uint64_t album_id, json quota) {
    const std::string path = "/api/" + std::to_string(album_id) + "/getrights";
    if (quota.is_null()) {
        site_.route("GET", path, Reply::json(R"({"error":"нет прав"})", 500));
        return;
    }
    const json tariff = {{"title", "Тариф"}, {"active", 1}, {"quota", std::move(quota)}};
    site_.route("GET", path, Reply::json(json{{"data", tariff}}.dump()));
}

void CatalogPushStandin::set_lr_quota(json quota) {
    if (quota.is_null()) {
        site_.route("GET", "/api/lr/status", Reply::json(R"({"error":"упал"})", 500));
        return;
    }
    site_.route("GET", "/api/lr/status", Reply::json(json{{"quota", std::move(quota)}}.dump()));
}

std::vector<json> CatalogPushStandin::tree_bodies() const {
    std::lock_guard lock(state_->mu);
    return state_->tree_bodies;
}

std::vector<json> CatalogPushStandin::upload_bodies() const {
    std::lock_guard lock(state_->mu);
    return state_->upload_bodies;
}

std::vector<json> CatalogPushStandin::uploaded_files() const {
    std::vector<json> out;
    // upload_bodies() locks and returns a copy, so this loop needs no lock; taking mu here first
    // would deadlock.
    for (const json& body : upload_bodies()) {
        for (const json& f : body.value("files", json::array()))
            out.push_back(f);
    }
    return out;
}

}  // namespace kev::standin
