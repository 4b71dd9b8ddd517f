// A hostile retouching service and an impatient studio, the fixture: a check that every
// original is kept, a job of an earlier session, a service that takes packets and drops the
// answer.
#pragma once

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <sstream>

#include "session_fixture.h"

#include "support/images.h"

#include "ops/engine/file_safety.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/resume.h"
#include "ops/retouch/service_client.h"
#include "util/digest.h"

namespace kev::ops::retouch::test {

using nlohmann::json;
using standin::RecordedRequest;
using standin::Reply;
using standin::RetouchService;

class RetouchFaults : public RetouchTest {
  protected:
    // The checksums of every given original are found somewhere in album/jpg or jpg.bak.
    void expect_all_kept(const std::vector<std::string>& contents) const {
        std::multiset<std::string> present;
        for (const auto& dir : {jpg(), bak()}) {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
                present.insert(digest::sha256_hex(read(e.path())));
            }
        }
        for (const auto& c : contents) {
            EXPECT_EQ(present.count(digest::sha256_hex(c)), 1u) << c;
        }
    }
    // A job of an earlier session in the store, its original in the reserve.
    void pend(const std::string& id, const std::string& name) {
        const json store = {{"items",
                             {{id,
                               {{"album_id", 77},
                                {"bak", (bak() / name).string()},
                                {"dst", jpg().string()},
                                {"name", name}}}}}};
        write(base_ / PENDING_STORE_NAME, store.dump(2));
    }
    // The service takes each packet (its jobs scripted `states`, listed only after `unseen`
    // status requests) and the connection drops before its answer.
    void submit_taken_then_dropped(std::vector<std::string> states, int unseen = 0) {
        retouch_->server.route("POST", "/retouch/submit",
                               [this, states, unseen](const RecordedRequest& r) {
                                   json ids;
                                   for (const auto& p : r.parts) {
                                       if (p.name == "meta") {
                                           ids = json::parse(p.content).at("ids");
                                       }
                                   }
                                   std::size_t i = 0;
                                   for (const auto& p : r.parts) {
                                       if (p.name == "file[]") {
                                           const auto id = ids.at(i++).get<std::string>();
                                           retouch_->add_job(id, states, p.content);
                                           if (unseen > 0) {
                                               retouch_->unseen_for(id, unseen);
                                           }
                                       }
                                   }
                                   Reply lost = Reply::json(R"({"accepted":[]})");
                                   lost.fault = standin::Fault::CloseMidBody;
                                   return lost;
                               });
    }
    std::vector<std::string> names_in(const std::filesystem::path& dir) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace kev::ops::retouch::test
