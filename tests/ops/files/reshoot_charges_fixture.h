// The studio's week against a retouching service that counts its charges: the order's copy
// steps, «AI Ретушь» and the service's AI photo over one frame, IMG_0003.jpg.
#pragma once

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include <fmt/format.h>

#include "api/config.h"
#include "copy_steps_fixture.h"
#include "ops/engine/active_order.h"
#include "ops/files/copy_record.h"
#include "ops/retouch/ai_download.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/run.h"
#include "standin/retouch_service.h"

namespace kev::ops::files::test_frames {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::Reply;
using standin::RetouchService;
using test::read_bytes;
using test::Sent;
using test::write_bytes;

// One frame name serves the copy list, the layout and the service's photo, so every helper below
// works on the same frame at a different place. CHILD is relative to the order's folder.
inline const char* const FRAME = "IMG_0003.jpg";
inline const char* const CHILD = "album/fiolist/11А/Иванов Иван.jpg";
inline const char* const ALL_PROCESSED = "Все кадры уже обработаны — повторная отправка не нужна.";

// Joins the copy steps, the retouching run and the photo download over one order. A test writes a
// shot, calls the steps in the order a studio would, and compares the frame, its reserve copy, the
// files set aside and the number of charges.
class ReshootCharges : public test::CopyStepsFixture {
  protected:
    ReshootCharges() {
        // The config must name the counting service before the client is created from the same
        // folder. The service is a member, so it is already constructed when this body asks for
        // its address.
        services.write_config(base.path(), {{"retouch_base", retouch.base()}});
        client = api::ApiClient::create(base.path());
        client->set_token("tok-5");
        CURRENT_ALBUM_ID.store(ALBUM);
        const json list = json::array(
            {{{"src", "capturedphotos/Demo/jpg/IMG_0003.*"}, {"dst", "album/jpg/IMG_0003.jpg"}}});
        services.site.route("GET", "/api/5/copyfiles", Reply::json(list.dump()));
        const json layout = {{"mkdir", {"album/fiolist/11А"}},
                             {"photos", {{{"src", "album/jpg/IMG_0003.*"}, {"dst", CHILD}}}}};
        services.site.route("GET", "/api/5/copysort", Reply::json(layout.dump()));
        services.primary.route("POST", "/api/jpg/consumed", Reply::json("{}"));
        // The waits are cut to a few milliseconds or none, so a test can do many retouch runs
        // without real pauses.
        timings.status_period = std::chrono::milliseconds(5);
        timings.idle_nap = std::chrono::milliseconds(2);
        timings.submit_retry_delay = std::chrono::milliseconds(1);
        timings.pause_poll = std::chrono::milliseconds(1);
        timings.pause_second = std::chrono::milliseconds(0);
    }

    fs::path shot() const { return order / "capturedphotos/Demo/jpg" / FRAME; }
    fs::path frame() const { return order / "album/jpg" / FRAME; }
    fs::path reserve() const { return order / "album/jpg.bak" / FRAME; }

    Sent retouch_run() {
        return test::run_op([&](const OpSender& s) {
            retouch::run_retouch_op(*client, {order, ALBUM}, nullptr, base.path(), s, timings);
        });
    }
    // The service's processed photo of the frame, downloaded as the background does.
    Sent ai_photo(const std::string& photo) {
        // The ready list ties the service's file p.jpg to the frame through original_name. Both
        // routes are registered on each call, so a test can deliver another photo for the same
        // frame later.
        services.primary.route(
            "GET", "/api/5/jpg/ready",
            Reply::json(json::array({{{"filename", "p.jpg"}, {"original_name", FRAME}}}).dump()));
        services.primary.route("GET", "/ai/out/p.jpg", Reply::text(photo, 200, "image/jpeg"));
        return test::run_op([&](const OpSender& s) {
            retouch::download_ai_results(*client, {order, ALBUM}, s);
        });
    }
    // The frame's charges so far, over every case of a test.
    int charges() const {
        // The count is never reset, so tests with several cases subtract the value taken at the
        // start of a case. A frame that was never sent gives 0.
        const auto sent = retouch.sends_by_name();
        const auto found = sent.find(FRAME);
        return found == sent.end() ? 0 : found->second;
    }
    // Compares contents and not names, and the multiset counts equal bytes twice if they were
    // saved twice. Without a jpg.replaced folder the result is empty.
    std::multiset<std::string> set_aside() const {
        std::multiset<std::string> out;
        const fs::path dir = order / "album/jpg.replaced";
        if (fs::is_directory(dir))
            for (const auto& e : fs::directory_iterator(dir))
                out.insert(read_bytes(e.path()));
        return out;
    }

    RetouchService retouch;
    retouch::RetouchTimings timings;
};

// A frame's bytes, told apart per case, so that the service never knows one from a case before.
inline std::string jpeg_text(const std::string& what) {
    // The text stands between a JPEG start and end marker, which gives it the outline of a JPEG
    // without a decodable picture.
    return "\xFF\xD8\xFF\xE0" + what + "\xFF\xD9";
}

}  // namespace kev::ops::files::test_frames
