/*
 * Lists the folders and photos of an archive and splits file names into stem and extension. Entry
 * types are read from the entry itself, so a link shows as a link and not as what it points to.
 * The listings pass on a failure to read the folder as nothing, which callers can tell from an
 * empty folder.
 */
#include "ops/catalog/archive_listing.h"
#include "util/file_io.h"

#include <system_error>

#include "ops/catalog/catalog_names.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace {

// Does not throw: an entry whose status cannot be read counts as neither a folder nor an existing
// file.
fs::file_status link_status(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec);
}

}  // namespace

// "a.b.JPG" passes; ".jpg" and "a.jpeg" do not.
bool has_jpg_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..")
        return false;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.size() != 3)
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(ext[0]) == 'j' && lower(ext[1]) == 'p' && lower(ext[2]) == 'g';
}

// ".." needs its own test, since cutting at its last dot would leave ".".
std::string stem_text(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..")
        return std::string(name);
    return std::string(name.substr(0, dot));
}

bool is_real_folder(const fs::path& path) {
    return fs::is_directory(link_status(path));
}

std::optional<std::vector<NamedPath>> list_named_subfolders(const fs::path& folder) {
    auto entries = fileio::sorted_entries(folder);
    if (!entries)
        return std::nullopt;
    std::vector<NamedPath> out;
    for (const fs::path& e : *entries) {
        if (is_real_folder(e))
            out.push_back(NamedPath{e, file_name_text(e)});
    }
    return out;
}

std::optional<std::vector<fs::path>> list_jpg_files(const fs::path& folder) {
    auto entries = fileio::sorted_entries(folder);
    if (!entries)
        return std::nullopt;
    std::vector<fs::path> out;
    for (const fs::path& e : *entries) {
        const fs::file_status st = link_status(e);
        if (fs::exists(st) && !fs::is_directory(st) && !fs::is_symlink(st) &&
            has_jpg_extension(file_name_text(e)))
            out.push_back(e);
    }
    return out;
}

// Looks at names alone; a folder or broken link listed here is left for the reader of the file to
// reject.
std::optional<std::vector<fs::path>> list_jpg_entries(const fs::path& folder) {
    auto entries = fileio::sorted_entries(folder);
    if (!entries)
        return std::nullopt;
    std::vector<fs::path> out;
    for (const fs::path& e : *entries) {
        if (has_jpg_extension(file_name_text(e)))
            out.push_back(e);
    }
    return out;
}

}  // namespace kev::ops::catalog
