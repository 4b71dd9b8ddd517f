// Paths and patterns from the service: joining a relative path under the order folder (it
// must never leave it) and the "*"/"?" name match (it must end quickly, whatever the input).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "ops/files/copy_helpers.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const fs::path base = "/order/base";
    if (auto joined = kev::ops::files::join_server_path(base, input)) {
        const fs::path normal = joined->lexically_normal();
        auto b = base.begin();
        auto j = normal.begin();
        for (; b != base.end(); ++b, ++j) {
            if (j == normal.end() || *b != *j)
                __builtin_trap();  // escaped the order folder
        }
    }
    // The first line is the pattern, the rest the name.
    const auto newline = input.find('\n');
    const std::string_view pattern = input.substr(0, newline);
    const std::string_view name =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    (void)kev::ops::files::glob_match(pattern, name);
    (void)kev::ops::files::copy_target_path(fs::path(std::string(name)),
                                            fs::path(std::string(pattern)));
    return 0;
}
