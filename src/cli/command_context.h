// What every command of the command line gets, and what it gives back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "util/result.h"

namespace kev::cli {

// Pages of the order list that init and catalog-refill look through.
inline constexpr std::uint32_t MAX_ORDER_PAGES = 30;

// A success text, or an error of which only the outermost text is shown.
using CliResult = Result<std::string>;

struct CommandContext {
    const std::vector<std::string>& args;  // the command word first
    const std::filesystem::path& base_dir;
    // The command line's one client; commands that run an operation move it into the worker.
    std::unique_ptr<api::ApiClient> client;
    std::ostream& out;
    std::ostream& err;

    // The argument at index i, or the empty text.
    std::string arg(std::size_t i) const { return i < args.size() ? args[i] : std::string(); }
};

}  // namespace kev::cli
