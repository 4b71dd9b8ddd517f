#include "ops/layouts/print_kit.h"

#include <cstdint>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/layouts/counted_texts.h"
#include "ops/layouts/kit_copy.h"
#include "ops/layouts/mount_fields.h"
#include "ops/layouts/page_order.h"
#include "ops/layouts/payload.h"
#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

struct KitAlbum {
    std::vector<fs::path> pages;  // in page order
};

struct PrintGroup {
    std::string paper;
    std::string pages;
    std::vector<KitAlbum> albums;
};

std::vector<fs::path> mount_files(const fs::path& fiolist) {
    std::vector<fs::path> out;
    for (auto& f : collect_files_with_ext(fiolist, {"json"})) {
        if (f.filename() == "mount.json")
            out.push_back(std::move(f));
    }
    return out;
}

// The value that would leave its folder, or nothing when all three are single names.
const std::string* unsafe_value(const MountFields& f) {
    for (const std::string* v : {&f.paper, &f.pages, &f.name_album}) {
        if (!is_single_folder_name(*v))
            return v;
    }
    return nullptr;
}

PrintGroup& group_for(std::vector<PrintGroup>& groups, const MountFields& f) {
    for (auto& g : groups) {
        if (g.paper == f.paper && g.pages == f.pages)
            return g;
    }
    groups.push_back({f.paper, f.pages, {}});
    return groups.back();
}

// The albums of the mount files that have pages, in their print groups; the others are
// counted as skipped (with a log line where the user can mend something).
std::vector<PrintGroup> collect_groups(const std::vector<fs::path>& mounts,
                                       const fs::path& to_print, const OpSender& sender,
                                       std::uint64_t& skipped) {
    std::vector<PrintGroup> groups;
    std::error_code ec;
    for (const auto& mount : mounts) {
        auto bytes = fileio::read_file(mount);
        if (!bytes)
            continue;
        auto doc = kev::json::parse(*bytes);
        if (!doc)
            continue;
        const MountFields f = read_mount_fields(*doc);
        if (f.name_album.empty() || f.paper.empty() || f.pages.empty()) {
            ++skipped;
            continue;
        }
        if (const std::string* bad = unsafe_value(f)) {
            ++skipped;
            sender.log(
                fmt::format("Недопустимое имя папки «{}» в {} (пропускаю).", *bad, mount.string()));
            continue;
        }
        const fs::path album_dir =
            to_print / fmt::format("{}_{}_{}", f.name_album, f.user_id, f.id_album);
        if (!fs::is_directory(fs::status(album_dir, ec))) {
            ++skipped;
            sender.log(fmt::format("Нет папки с разворотами (пропускаю): {}", album_dir.string()));
            continue;
        }
        auto pages = pages_in_order(album_dir, collect_files_with_ext(album_dir, {"jpg", "jpeg"}));
        if (pages.empty()) {
            ++skipped;
            sender.log(fmt::format("В {} нет JPG — сначала «Экспорт альбомов в JPG».",
                                   album_dir.string()));
            continue;
        }
        group_for(groups, f).albums.push_back({std::move(pages)});
    }
    return groups;
}

// Copies every page into its group folder; returns the number of pages copied.
std::uint64_t write_kit(const std::vector<PrintGroup>& groups, const fs::path& kit,
                        const OpSender& sender) {
    std::uint64_t album_no = 0;
    std::uint64_t copied = 0;
    for (const auto& group : groups) {
        const fs::path group_dir = kit / group.paper / group.pages;
        std::error_code ec;
        fs::create_directories(group_dir, ec);
        for (const auto& kit_album : group.albums) {
            ++album_no;
            // Pages whose names give one page number would share a kit name: the first one
            // keeps it, the others are reported and left out.
            std::set<std::string> taken;
            for (const auto& page : kit_album.pages) {
                const std::string name =
                    fmt::format("{:03}-{:02}.{}", album_no, page_number(page), "jpg");
                const fs::path target = group_dir / name;
                if (!taken.insert(name).second) {
                    sender.log(
                        fmt::format("{} даёт то же имя в комплекте, что и другая страница "
                                    "({}); пропускаю.",
                                    page.string(), target.string()));
                    continue;
                }
                auto copy = copy_page_into_kit(page, target);
                if (!copy) {
                    sender.log(fmt::format("Ошибка копирования {}: {}", page.string(),
                                           copy.error().full()));
                    continue;
                }
                ++copied;
            }
        }
    }
    return copied;
}

}  // namespace

void make_print_kit(const fs::path& order_dir, const OpSender& sender) {
    const fs::path album = order_dir / "album";
    const fs::path kit = album / "!ready_to_print";

    const auto mounts = mount_files(album / "fiolist");
    if (mounts.empty()) {
        sender.done_err(
            "Нет mount.json в album\\fiolist — сначала выполните «Выбранные фотографии».");
        return;
    }

    std::uint64_t skipped = 0;
    const auto groups = collect_groups(mounts, album / "to_print", sender, skipped);
    // The earlier kit stays as it is unless there are pages to put in its place.
    if (groups.empty() && skipped == 0) {
        sender.done_err(
            "Комплект для печати не собран: ни один mount.json в album\\fiolist не читается — "
            "сначала выполните «Выбранные фотографии». Прежний комплект не тронут.");
        return;
    }
    if (groups.empty()) {
        sender.done_err(fmt::format(
            "Комплект для печати не собран: ни у одного заказа нет страниц JPG в album\\to_print "
            "(пропущено заказов: {}) — сначала выполните «Экспорт альбомов в JPG». Прежний "
            "комплект не тронут.",
            skipped));
        return;
    }

    std::error_code ec;
    if (fs::exists(fs::symlink_status(kit, ec))) {
        // remove_all takes a linked folder's link away, never what it leads to.
        fs::remove_all(kit, ec);
        if (ec)
            sender.log(
                fmt::format("Не удалось очистить {}: {}", kit.string(), fileio::os_error_text(ec)));
    }
    ec.clear();
    fs::create_directories(kit, ec);
    if (ec) {
        sender.done_err(
            fmt::format("Не удалось создать {}: {}", kit.string(), fileio::os_error_text(ec)));
        return;
    }

    const std::uint64_t copied = write_kit(groups, kit, sender);
    if (copied == 0) {
        sender.done_err(fmt::format(
            "Комплект для печати не собран: ни одна страница не скопирована в {} — причины в "
            "строках выше.",
            kit.string()));
        return;
    }
    sender.done_ok(print_kit_text(copied, groups.size(), kit.string(), skipped));
}

}  // namespace kev::ops::layouts
