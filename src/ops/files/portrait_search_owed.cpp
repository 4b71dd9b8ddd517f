#include "ops/files/portrait_search_owed.h"

#include <system_error>

#include "util/file_io.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

bool portrait_search_owed(const fs::path& order_folder) {
    std::error_code ec;
    const auto st = fs::symlink_status(order_folder / PORTRAIT_SEARCH_OWED_NAME, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

void owe_portrait_search(const fs::path& order_folder) {
    if (portrait_search_owed(order_folder))
        return;
    // Written whole under a temporary name: a link planted in its place is replaced, never
    // written through.
    (void)fileio::write_file_atomic(order_folder / PORTRAIT_SEARCH_OWED_NAME, "runvin\n");
}

void settle_portrait_search(const fs::path& order_folder) {
    std::error_code ec;
    fs::remove(order_folder / PORTRAIT_SEARCH_OWED_NAME, ec);
}

}  // namespace kev::ops::files
