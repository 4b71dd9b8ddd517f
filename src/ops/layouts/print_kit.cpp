#include "ops/layouts/print_kit.h"

#include <cstdint>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/layouts/counted_texts.h"
#include "ops/layouts/export_staging.h"
#include "ops/layouts/job_runner.h"
#include "ops/layouts/kit_copy.h"
#include "ops/layouts/mount_fields.h"
#include "ops/layouts/order_albums.h"
#include "ops/layouts/page_order.h"
#include "ops/layouts/payload.h"
#include "platform/operation_lock.h"
#include "util/file_io.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

struct KitAlbum {
    std::vector<fs::path> pages;  // in page order
};

// How the kit names itself to a second layout run on the order.
constexpr const char* KIT_JOB_NAME = "Подготовить к печати";

struct PrintGroup {
    std::string paper;
    std::string pages;
    std::vector<KitAlbum> albums;
};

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
// counted as skipped (with a log line where the user can mend something). An album with fewer
// pages than the order has is not skipped: its line goes to `short_albums`, and no kit is made.
std::vector<PrintGroup> collect_groups(const std::vector<fs::path>& mounts,
                                       const fs::path& to_print, const OpSender& sender,
                                       std::uint64_t& skipped,
                                       std::vector<std::string>& short_albums) {
    std::vector<PrintGroup> groups;
    std::error_code ec;
    for (const auto& mount : mounts) {
        const auto read = read_mount(mount);
        if (!read)
            continue;
        const MountFields& f = *read;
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
        const std::string folder = album_folder_name(f);
        const fs::path album_dir = to_print / folder;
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
        const auto expected = expected_pages(f);
        if (expected && pages.size() < *expected)
            short_albums.push_back(short_album_line(folder, f, pages.size(), *expected));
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

namespace {

Result<std::string, std::string> build_kit(const fs::path& order_dir,
                                           const std::vector<fs::path>& mounts,
                                           const OpSender& sender) {
    const fs::path album = order_dir / "album";
    const fs::path kit = album / "!ready_to_print";

    settle_stopped_export(album, sender);

    std::uint64_t skipped = 0;
    std::vector<std::string> short_albums;
    const auto groups = collect_groups(mounts, album / "to_print", sender, skipped, short_albums);
    // A kit with an album short of pages would print a short album: the earlier kit stays.
    if (!short_albums.empty()) {
        std::string lines;
        for (const auto& line : short_albums)
            lines += line + "\n";
        return fail(std::string("Комплект для печати не собран — не хватает страниц:\n" + lines +
                                "Прежний комплект не тронут."));
    }
    // The earlier kit stays as it is unless there are pages to put in its place.
    if (groups.empty() && skipped == 0) {
        return fail(std::string(
            "Комплект для печати не собран: ни один mount.json в album\\fiolist не читается — "
            "сначала выполните «Выбранные фотографии». Прежний комплект не тронут."));
    }
    if (groups.empty()) {
        return fail(std::string(fmt::format(
            "Комплект для печати не собран: ни у одного заказа нет страниц JPG в album\\to_print "
            "(пропущено заказов: {}) — сначала выполните «Экспорт альбомов в JPG». Прежний "
            "комплект не тронут.",
            skipped)));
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
        return fail(std::string(
            fmt::format("Не удалось создать {}: {}", kit.string(), fileio::os_error_text(ec))));
    }

    const std::uint64_t copied = write_kit(groups, kit, sender);
    if (copied == 0) {
        return fail(std::string(fmt::format(
            "Комплект для печати не собран: ни одна страница не скопирована в {} — причины в "
            "строках выше.",
            kit.string())));
    }
    return print_kit_text(copied, groups.size(), kit.string(), skipped);
}

}  // namespace

void make_print_kit(const fs::path& order_dir, const OpSender& sender) {
    const auto mounts = mount_files(order_dir / "album" / "fiolist");
    if (mounts.empty()) {
        sender.done_err(
            "Нет mount.json в album\\fiolist — сначала выполните «Выбранные фотографии».");
        return;
    }
    auto outcome = [&]() -> Result<std::string, std::string> {
        // One layout step at a time on the order: an export replacing the pages, or an upload.
        const auto lock =
            platform::OperationLock::try_take(order_dir / LAYOUT_JOB_LOCK_FILE, KIT_JOB_NAME);
        if (lock.busy())
            return fail(layout_job_busy_text(lock.holder()));
        return build_kit(order_dir, mounts, sender);
    }();
    // The lock is let go before the Done: a command queued behind this one finds the order free.
    if (outcome)
        sender.done_ok(std::move(outcome).value());
    else
        sender.done_err(std::move(outcome).error());
}

}  // namespace kev::ops::layouts
