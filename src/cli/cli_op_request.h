// Everything the command line's `op` hands to its worker. The worker owns it whole.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"

namespace kev::cli {

struct CliOpRequest {
    // Declared first so that it is destroyed last: the receiver sees the channel close only
    // after the client and the rest of the request are gone.
    ops::OpSender sender;
    std::unique_ptr<api::ApiClient> client;
    std::string word;
    ops::ActiveOrder order;
    std::filesystem::path base_dir;
    std::string arg;  // empty when not given
    std::optional<std::filesystem::path> cat_sotr_path;
};

}  // namespace kev::cli
