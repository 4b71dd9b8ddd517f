// The demo's back office beside its studio account: the retouching service (a few seconds of
// processing, results visibly changed), the teachers' catalog with real photographs, the
// layout jobs and their event hub (progress over a few seconds, real Scribus layouts), the
// export script, and the file server's uploads of finished pages and templates.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "standin/catalog_standin.h"
#include "standin/demo/demo_catalog_push.h"
#include "standin/job_hub.h"
#include "standin/retouch_service.h"
#include "standin/standin.h"

namespace kev::standin::demo {

class DemoBackOffice {
  public:
    // Mount after DemoService, so that these routes win. state_dir keeps the Scribus layouts.
    DemoBackOffice(ServiceStandin& services, const std::filesystem::path& state_dir);

    // kevrolin.json members (JSON texts) for the program: the retouching service's address
    // and the subscriber key made up at this start.
    std::map<std::string, std::string> config_keys() const;
    // The three layout templates into order_folder/album/albumlayouts (kept when present).
    void add_templates(const std::filesystem::path& order_folder) const;
    // Appends "<server> <method> <path>" to `file` for every request any server receives.
    void log_requests(const std::filesystem::path& file);

    RetouchService retouch;

  private:
    void listen(const std::function<void(const char*, const RecordedRequest&)>& also);

    ServiceStandin& services_;
    std::string subscriber_key_;
    std::map<std::string, StreamScript> streams_by_endpoint_;
    std::map<std::string, std::string> layouts_;
    std::unique_ptr<JobHub> hub_;
    std::unique_ptr<CatalogStandin> catalog_;
    std::unique_ptr<DemoCatalogPush> catalog_push_;
};

// The retouching service's result: the frame decoded, warmed and brightened, re-encoded.
// Bytes that are no JPEG come back unchanged.
std::string retouched(const std::string& jpeg);

// A WebP preview of a JPEG photograph, at most max_width pixels wide; empty when the photograph
// does not decode. width and height get the preview's size.
std::string webp_preview(const std::string& jpeg, unsigned max_width, unsigned& width,
                         unsigned& height);

}  // namespace kev::standin::demo
