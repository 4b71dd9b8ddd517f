// The service's teachers' catalog on a stand-in site: the getcat reply (scripted per test)
// and the catalog files under /cat/ (404 for a missing one), with builders for the reply.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "standin/standin.h"

namespace kev::standin {

class CatalogStandin {
  public:
    // Routes GET /api/getcat and GET /cat/… on site; the catalog starts empty.
    explicit CatalogStandin(Server& site);

    // The whole getcat reply (any JSON, so that broken replies can be scripted).
    void set_reply(nlohmann::json reply);
    void set_cities(nlohmann::json cities) { set_reply({{"cities", std::move(cities)}}); }
    // Changes the reply in place, under the stand-in's lock (a service that learns).
    void edit_reply(const std::function<void(nlohmann::json&)>& change);
    // A file under /cat/{path}, or a reply of its own (an error status, a fault).
    void put_file(const std::string& path, std::string bytes);
    void put_reply(const std::string& path, Reply reply);
    void remove_file(const std::string& path);

  private:
    struct State {
        std::mutex mu;
        nlohmann::json reply = {{"cities", nlohmann::json::array()}};
        std::map<std::string, Reply> files;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Builders of getcat elements.
nlohmann::json cat_city(std::uint64_t id, const std::string& title, nlohmann::json orgs);
nlohmann::json cat_org(std::uint64_t id, const std::string& title, nlohmann::json teachers);
nlohmann::json cat_teacher(std::uint64_t id, const std::string& fio, nlohmann::json photos);
// preview_url is left out when empty; pass orig to say whether the full-size photo is there.
nlohmann::json cat_photo(std::uint64_t id, const std::string& md5, std::uint64_t w, std::uint64_t h,
                         const std::string& preview_url = {}, bool orig = false,
                         const std::string& ihash = {});

}  // namespace kev::standin
