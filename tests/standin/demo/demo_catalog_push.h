// The demo service's side of the catalog synchronisation: cattree_batch and
// upload_teacher_photos answered with ids, and what they create added to the demo's getcat
// catalog (kept in the state folder), so that the next pull finds it there. The quotas come
// from the demo account's getrights and lr/status.
#pragma once

#include <filesystem>
#include <memory>

#include "standin/catalog_standin.h"
#include "standin/standin.h"

namespace kev::standin::demo {

class DemoCatalogPush {
  public:
    // Mount after the catalog is filled: a catalog kept from an earlier run replaces it.
    DemoCatalogPush(Server& site, CatalogStandin& catalog, const std::filesystem::path& state_dir);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kev::standin::demo
