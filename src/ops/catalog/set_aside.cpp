#include "ops/catalog/set_aside.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "platform/move_no_replace.h"
#include "util/file_io.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace {

// Past this many copies of one name the folder is taken to be unreadable, not full.
constexpr unsigned MOST_NUMBERED = 9999;
// Moves whose free place another writer took first before the set-aside gives up.
constexpr unsigned MOVE_ATTEMPTS = 3;

bool is_plain_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec)) && !ec;
}

// Anything there, or nothing known of the place: only a place known to be free is taken.
bool taken(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// The first folder on the way from root's set-aside folder down to place's folder that is a
// link: the files moved there would leave the catalog while the log names a place inside it.
std::optional<fs::path> linked_folder_on_the_way(const fs::path& root, const fs::path& place) {
    fs::path at = root;
    const fs::path below = place.parent_path().lexically_relative(root);
    for (const fs::path& part : below) {
        at /= part;
        std::error_code ec;
        const auto st = fs::symlink_status(at, ec);
        if (st.type() == fs::file_type::not_found)
            return std::nullopt;  // made fresh below
        if (fs::is_symlink(st))
            return at;
    }
    return std::nullopt;
}

}  // namespace

bool same_bytes(const fs::path& a, const fs::path& b) {
    if (!is_plain_file(a) || !is_plain_file(b))
        return false;
    std::error_code ec;
    if (fs::equivalent(a, b, ec) || ec)
        return false;
    const auto size_a = fs::file_size(a, ec);
    if (ec || size_a != fs::file_size(b, ec) || ec)
        return false;
    auto bytes_a = fileio::read_file(a);
    auto bytes_b = fileio::read_file(b);
    return bytes_a && bytes_b && *bytes_a == *bytes_b;
}

namespace {

// The first place of file in root's set-aside folder that is free or already holds its very
// bytes (a set-aside file the studio copied back and that is taken out again).
struct AsidePlace {
    fs::path path;
    bool holds_the_bytes = false;
};
std::optional<AsidePlace> aside_place(const fs::path& root, const fs::path& file) {
    const fs::path below = lies_inside(file, root)
                               ? file.lexically_normal().lexically_relative(root.lexically_normal())
                               : file.filename();
    const fs::path first = root / SET_ASIDE_FOLDER / below;
    fs::path place = first;
    for (unsigned n = 2; taken(place); ++n) {
        if (same_bytes(place, file))
            return AsidePlace{place, true};
        if (n > MOST_NUMBERED)
            return std::nullopt;
        place = first.parent_path() /
                fmt::format("{} ({}){}", first.stem().string(), n, first.extension().string());
    }
    return AsidePlace{place, false};
}

}  // namespace

Result<std::optional<fs::path>, std::string> take_out_duplicate(const fs::path& root,
                                                                const fs::path& file,
                                                                const fs::path& stays) {
    std::error_code ec;
    if (same_bytes(file, stays)) {
        fs::remove(file, ec);
        if (ec)
            return fail(
                fmt::format("удаление {}: {}", file.string(), fileio::errno_text(ec.value())));
        return std::optional<fs::path>();
    }
    // The place is free when chosen, but the move itself never replaces what came there since.
    for (unsigned attempt = 0; attempt < MOVE_ATTEMPTS; ++attempt) {
        const auto place = aside_place(root, file);
        if (!place)
            break;
        if (auto link = linked_folder_on_the_way(root, place->path))
            return fail(fmt::format("перенос {}: папка {} — ссылка, а не папка каталога",
                                    file.string(), link->string()));
        if (place->holds_the_bytes) {
            // Set aside once already: the copy there stands for this one.
            fs::remove(file, ec);
            if (ec)
                return fail(
                    fmt::format("удаление {}: {}", file.string(), fileio::errno_text(ec.value())));
            return std::optional<fs::path>(place->path);
        }
        fs::create_directories(place->path.parent_path(), ec);
        if (!ec)
            ec = platform::move_no_replace(file, place->path);
        if (!ec)
            return std::optional<fs::path>(place->path);
        if (ec != std::errc::file_exists)
            return fail(
                fmt::format("перенос {}: {}", file.string(), fileio::errno_text(ec.value())));
    }
    return fail(fmt::format("перенос {}: {}", file.string(), fileio::errno_text(EEXIST)));
}

}  // namespace kev::ops::catalog
