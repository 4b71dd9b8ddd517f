// The service's side of the catalog refill and the archive import on a stand-in site: an
// order's portrait list (copysortfilessotr), the teacher photos it holds (getsotrph), teacher
// creation (create_teachers_batch) and the photo upload (upload_teacher_photos). By default
// the service answers like the real one would; a test scripts faults with Server::route.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/standin.h"

namespace kev::standin {

class CatalogArchiveStandin {
  public:
    explicit CatalogArchiveStandin(Server& site);

    // GET /api/{album}/copysortfilessotr answers {"files": files}.
    void set_portraits(std::uint64_t album_id, nlohmann::json files);
    // The getsotrph reply (any JSON); upload_teacher_photos adds what it accepts.
    void set_server_photos(nlohmann::json reply);

    // create_teachers_batch answers every sent name with the ids of its school folder's name
    // ("{title}_{city}_{org}") and a teacher id counted from 100; upload_teacher_photos gives
    // every photo an id counted from 500 and echoes its record's ids.
    std::vector<nlohmann::json> teacher_requests() const;  // request bodies, parsed
    std::vector<nlohmann::json> upload_requests() const;

  private:
    struct State {
        mutable std::mutex mu;
        nlohmann::json server_photos = nlohmann::json::array();
        std::vector<nlohmann::json> teacher_bodies;
        std::vector<nlohmann::json> upload_bodies;
        std::uint64_t next_teacher = 100;
        std::uint64_t next_photo = 500;
    };
    Server& site_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One element of the portrait list.
nlohmann::json portrait(const std::string& src, const std::string& dst,
                        const std::string& src_url = {});
// One getsotrph element.
nlohmann::json server_teacher_photo(std::uint64_t photo_id, const std::string& ihash,
                                    std::uint64_t width, std::uint64_t height,
                                    const std::string& md5 = {});

}  // namespace kev::standin
