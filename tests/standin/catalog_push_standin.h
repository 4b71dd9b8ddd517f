// The service's side of the catalog push on a stand-in site: cattree_batch and
// upload_teacher_photos (each answered with fresh ids unless a test scripts its replies), and
// the quotas of getrights and lr/status.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/standin.h"

namespace kev::standin {

class CatalogPushStandin {
  public:
    // call counts the requests of that route from 0.
    using Script = std::function<Reply(const nlohmann::json& body, std::size_t call)>;

    explicit CatalogPushStandin(Server& site);

    void script_tree(Script script);
    void script_upload(Script script);
    // The default answers: every city, school and teacher row gets its id (a row's own id
    // when it has one), every photo its photo id ("created" when it replaces none).
    nlohmann::json answer_tree(const nlohmann::json& rows);
    nlohmann::json answer_upload(const nlohmann::json& body);

    // GET /api/{album_id}/getrights: a tariff with this quota object (null: getrights fails).
    void set_rights_quota(std::uint64_t album_id, nlohmann::json quota);
    // GET /api/lr/status: {"quota": quota} (null: lr/status fails).
    void set_lr_quota(nlohmann::json quota);

    // The parsed bodies received so far.
    std::vector<nlohmann::json> tree_bodies() const;
    std::vector<nlohmann::json> upload_bodies() const;
    // The "files" of every upload request, in order.
    std::vector<nlohmann::json> uploaded_files() const;

  private:
    struct State {
        std::mutex mu;
        Script tree;
        Script upload;
        std::uint64_t next_id = 5000;
        std::vector<nlohmann::json> tree_bodies;
        std::vector<nlohmann::json> upload_bodies;
    };
    static nlohmann::json tree_answer(State& state, const nlohmann::json& rows);
    static nlohmann::json upload_answer(State& state, const nlohmann::json& body);
    void route(Server& site, const std::string& path, std::vector<nlohmann::json> State::*bodies,
               Script State::*script_of, nlohmann::json (*answer)(State&, const nlohmann::json&));

    Server& site_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kev::standin
