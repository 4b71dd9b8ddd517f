#include "ops/catalog/folder_listing.h"

#include <algorithm>
#include <system_error>

namespace kev::ops::catalog {

namespace fs = std::filesystem;

std::vector<ListedEntry> listed_entries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return {};
    std::vector<ListedEntry> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return {};
        // The listing's own type where it has one; a link is never followed.
        std::error_code type_ec;
        ListedEntry entry{it->path()};
        if (!it->is_symlink(type_ec) && !type_ec) {
            entry.plain_file = it->is_regular_file(type_ec) && !type_ec;
            entry.plain_folder = !entry.plain_file && it->is_directory(type_ec) && !type_ec;
        }
        out.push_back(std::move(entry));
    }
    if (ec)
        return {};
    std::sort(out.begin(), out.end(), [](const ListedEntry& a, const ListedEntry& b) {
        return a.path.filename().native() < b.path.filename().native();
    });
    return out;
}

}  // namespace kev::ops::catalog
