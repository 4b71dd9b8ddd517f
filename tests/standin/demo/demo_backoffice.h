// The demo's back office beside its studio account: the retouching service (a few seconds of
// processing, results visibly changed), the teachers' catalog with real photographs, the
// layout jobs and their event hub (progress over a few seconds, Scribus layouts made from each
// job's body), the export script, and the file server's uploads of templates.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "standin/catalog_standin.h"
#include "standin/demo/demo_catalog_push.h"
#include "standin/job_hub.h"
#include "standin/retouch_service.h"
#include "standin/standin.h"

namespace kev::standin::demo {

class DemoBackOffice {
  public:
    // Mount after DemoService, so that these routes win. state_dir keeps what the retouch,
    // the AI processing and the catalog remember.
    DemoBackOffice(ServiceStandin& services, const std::filesystem::path& state_dir);

    // kevrolin.json members (JSON texts) for the program: the retouching service's address
    // and the subscriber key made up at this start.
    std::map<std::string, std::string> config_keys() const;
    // The three layout templates into order_folder/album/albumlayouts (kept when present).
    void add_templates(const std::filesystem::path& order_folder) const;
    // A retouch already under way in order_folder (album id album_id): of five frames the
    // first retouched earlier (its original in album/jpg.bak), the next two sent in an earlier
    // session and still in work on the retouching service (their originals in the reserve, in
    // the pending store of base_dir; done at the second status question), the last two new in
    // album/jpg; and a queue of other studios' frames on the service. Needs the shoot of
    // make_demo_order.
    void add_retouch_frames(const std::filesystem::path& order_folder, std::uint64_t album_id,
                            const std::filesystem::path& base_dir);
    // Appends "<server> <method> <path>" to `file` for every request any server receives.
    void log_requests(const std::filesystem::path& file);
    // The primary file server answers `requests` requests, then refuses connections (until
    // its start() again), as a file server that goes down in the middle of an upload.
    void refuse_primary_after(unsigned requests);

    RetouchService retouch;

  private:
    void serve_ai_results(const std::filesystem::path& state_dir, const std::string& photograph);
    void serve_jobs();

    using Listener = std::function<void(const char*, const RecordedRequest&)>;
    // Every server's request listener: each of `also` in turn.
    void listen();

    std::vector<Listener> also_;

    ServiceStandin& services_;
    std::string subscriber_key_;
    std::unique_ptr<JobHub> hub_;
    std::unique_ptr<CatalogStandin> catalog_;
    std::unique_ptr<DemoCatalogPush> catalog_push_;
};

// The retouching service's result: the frame decoded, warmed and brightened, re-encoded.
// Bytes that are no JPEG come back unchanged.
std::string retouched(const std::string& jpeg);

// The service's own AI processing of a frame: the central square of the photograph, as an
// automatic portrait crop makes it. Bytes that are no JPEG come back unchanged.
std::string ai_cropped(const std::string& jpeg);

// A WebP preview of a JPEG photograph, at most max_width pixels wide; empty when the photograph
// does not decode. width and height get the preview's size.
std::string webp_preview(const std::string& jpeg, unsigned max_width, unsigned& width,
                         unsigned& height);

}  // namespace kev::standin::demo
