/*
 * Tells a kit's pages from whatever else shares the folder by depth, file kind and name, with no
 * stored list to consult. The listing hands back relative paths, so a caller can join one list to
 * the kit, to a run's copy or to a holder. The same list later drives the removal of emptied
 * folders, once the files have moved. In the listing, a link is neither folder nor page.
 */
#include "ops/layouts/kit_pages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ops/layouts/kit_swap.h"
#include "util/file_io.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// Checks the half-open range [from, to); the caller keeps `to` within the string, and an empty
// range passes.
bool digits(const std::string& s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
    }
    return true;
}

// Looks at the entry itself, not a link's target; 0 on failure matches neither kind asked for.
mode_t kind_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The folders directly in `dir` (links are not folders), or the listing's error.
Result<std::vector<fs::path>> folders_in(const fs::path& dir) {
    auto entries = fileio::sorted_entries(dir);
    if (!entries)
        return fail(std::move(entries).error());
    std::vector<fs::path> out;
    for (auto& e : *entries) {
        if (kind_of(e) == S_IFDIR)
            out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

bool is_kit_page_name(const std::string& name) {
    const auto dash = name.find('-');
    const std::string ext = ".jpg";
    if (dash == std::string::npos || dash < 3 || !name.ends_with(ext))
        return false;
    const std::size_t end = name.size() - ext.size();
    // For "001-02.jpg" the dash is at 3 and `end` is 6, so 6 >= 3 + 3 just leaves two digits after
    // it. A second dash fails the digit check.
    return end >= dash + 3 && digits(name, 0, dash) && digits(name, dash + 1, end);
}

Result<std::vector<fs::path>> kit_pages_below(const fs::path& root, bool strict) {
    std::vector<fs::path> out;
    auto papers = folders_in(root);
    if (!papers)
        return fail(std::move(papers).error());
    for (const auto& paper : *papers) {
        if (paper.filename().string().starts_with(NEW_KIT_PREFIX))
            continue;
        auto groups = folders_in(paper);
        if (!groups) {
            if (strict)
                return fail(std::move(groups).error());
            continue;
        }
        for (const auto& group : *groups) {
            auto files = fileio::sorted_entries(group);
            if (!files) {
                if (strict)
                    return fail(std::move(files).error());
                continue;
            }
            for (const auto& f : *files) {
                if (is_kit_page_name(f.filename().string()) && kind_of(f) == S_IFREG)
                    out.push_back(f.lexically_relative(root));
            }
        }
    }
    return out;
}

Result<bool> holds_files(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec)))
        return false;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        // A link counts as a file here, and so does an entry whose type cannot be read, which
        // makes the caller treat the copy as not fully moved.
        if (!fs::is_directory(it->symlink_status(sec)))
            return true;
    }
    if (ec)
        return fail(Error(fileio::os_error_text(ec)).context(dir.string()));
    return false;
}

void remove_emptied_groups(const fs::path& root, const std::vector<fs::path>& pages) {
    // rmdir takes a folder only when it is empty: whatever else is there keeps it.
    for (const auto& page : pages)
        (void)::rmdir((root / page.parent_path()).c_str());
    // Needs its own pass: a paper folder is empty only after the last of its groups has gone.
    // Repeats for pages of one folder fail harmlessly.
    for (const auto& page : pages)
        (void)::rmdir((root / page.parent_path().parent_path()).c_str());
}

}  // namespace kev::ops::layouts
