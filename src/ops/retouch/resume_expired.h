// The results of an order's earlier jobs that expired on the service, as the resume finds
// them: each job leaves the store, each expiry is counted and the original comes back; a frame
// lost again is left to the studio. Internal to the resume.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ops/engine/op_message.h"

namespace kev::ops::retouch::resume_detail {

struct ExpiredJob {
    std::string id;
    std::string name;
    std::filesystem::path dst;
    std::optional<std::filesystem::path> bak;
};

// base_dir: the base folder (its old expiry counts are read); store_dir: the order's store,
// where its own counts lie.
void return_expired_jobs(const std::filesystem::path& base_dir,
                         const std::filesystem::path& store_dir,
                         const std::vector<ExpiredJob>& expired, const OpSender& sender);

}  // namespace kev::ops::retouch::resume_detail
