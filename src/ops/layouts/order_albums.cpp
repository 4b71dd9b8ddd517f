/*
 * Finds and reads the mount.json files of an order and derives from their fields the folder name,
 * the expected page count and the user's line about a short album. Nothing is kept between calls:
 * read_mount gives the MountFields that the other functions take.
 */
#include "ops/layouts/order_albums.h"

#include <fmt/format.h>

#include "ops/layouts/payload.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

std::vector<fs::path> mount_files(const fs::path& fiolist) {
    std::vector<fs::path> out;
    for (auto& f : collect_files_with_ext(fiolist, {"json"})) {
        if (f.filename() == "mount.json")
            out.push_back(std::move(f));
    }
    return out;
}

std::optional<MountFields> read_mount(const fs::path& mount) {
    auto bytes = fileio::read_file(mount);
    if (!bytes)
        return std::nullopt;
    auto doc = kev::json::parse(*bytes);
    if (!doc)
        return std::nullopt;
    // JSON that is not an object still gives a value here, with empty texts and zero ids, so a
    // result alone does not mean the album has a name.
    return read_mount_fields(*doc);
}

// The name goes in unchecked and an id that could not be read shows as 0, as in "Anna_0_12";
// is_single_folder_name is the test for a usable name.
std::string album_folder_name(const MountFields& f) {
    return fmt::format("{}_{}_{}", f.name_album, f.user_id, f.id_album);
}

std::optional<std::uint64_t> expected_pages(const MountFields& f) {
    // Nine digits at most keep n at or below 999999999, so the loop needs no overflow test. "020"
    // gives 20; "20.5" gives nothing because of its dot.
    if (f.pages.empty() || f.pages.size() > 9)
        return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : f.pages) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

bool names_album_whole(const MountFields& f) {
    return !f.name_album.empty() && !f.paper.empty() && !f.pages.empty();
}

std::string short_album_line(const std::string& folder, const MountFields& f, std::uint64_t have,
                             std::optional<std::uint64_t> expected, const std::string& unreadable) {
    const std::string why =
        unreadable.empty() ? std::string() : fmt::format(" (не читается целиком: {})", unreadable);
    // With expected 20 this adds " из 20" after the count; without a number the line gives just
    // what is there.
    const std::string of = expected ? fmt::format(" из {}", *expected) : std::string();
    return fmt::format("{} (группа {}\\{}): {} {}{}{} — выполните «Экспорт альбомов в JPG».",
                       folder, f.paper, f.pages, have,
                       text::count_form(have, "страница", "страницы", "страниц"), of, why);
}

}  // namespace kev::ops::layouts
