/*
 * Lists one folder, without descending, in byte order of the entry names.
 */
#include <algorithm>

#include "util/file_io.h"

namespace kev::fileio {

namespace fs = std::filesystem;

Result<std::vector<fs::path>> sorted_entries(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return fail(Error(os_error_text(ec)));
    std::vector<fs::path> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        out.push_back(it->path());
    }
    // A failed increment also gives the end iterator, so the loop just stops; without this check a
    // partial list would pass as whole.
    if (ec)
        return fail(Error(os_error_text(ec)));
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    return out;
}

}  // namespace kev::fileio
