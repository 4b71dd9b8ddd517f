#include "ops/layouts/print_kit.h"

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/engine/order_folder.h"
#include "ops/layouts/album_pages.h"
#include "ops/layouts/counted_texts.h"
#include "ops/layouts/export_record.h"
#include "ops/layouts/export_staging.h"
#include "ops/layouts/job_runner.h"
#include "ops/layouts/kit_copy.h"
#include "ops/layouts/kit_room.h"
#include "ops/layouts/kit_swap.h"
#include "ops/layouts/mount_fields.h"
#include "ops/layouts/order_albums.h"
#include "ops/layouts/page_order.h"
#include "ops/layouts/page_stamps.h"
#include "ops/layouts/payload.h"
#include "platform/operation_lock.h"
#include "util/file_io.h"
#include "util/real_folder.h"
#include "util/text.h"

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

// The runs of pages that give one page number, as "a и b (номер 0)"; `pages` are in page order.
std::string pages_sharing_a_number(const std::vector<fs::path>& pages) {
    std::string out;
    for (std::size_t i = 0; i < pages.size();) {
        std::size_t end = i + 1;
        const std::uint32_t number = page_number(pages[i]);
        while (end < pages.size() && page_number(pages[end]) == number)
            ++end;
        if (end - i > 1) {
            std::string names;
            for (std::size_t k = i; k < end; ++k) {
                names += (k == i ? "" : (k + 1 == end ? " и " : ", ")) +
                         text::utf8_lossy(pages[k].filename().string());
            }
            out += fmt::format("{}{} (номер {})", out.empty() ? "" : "; ", names, number);
        }
        i = end;
    }
    return out;
}

// The kit names a page by its album's number and its own: pages that give one number (a cover
// and a back, a copy saved as "-3-1" beside "-1") would take one file, the last the other's
// place. The line naming them, or nothing.
std::string shared_numbers_line(const std::string& folder, const MountFields& f,
                                const std::vector<fs::path>& pages) {
    const std::string shared = pages_sharing_a_number(pages);
    if (shared.empty())
        return {};
    return fmt::format(
        "{} (группа {}\\{}): один номер у страниц {} — у каждой страницы должен быть свой номер "
        "после последнего «-».\n",
        folder, f.paper, f.pages, shared);
}

PrintGroup& group_for(std::vector<PrintGroup>& groups, const MountFields& f) {
    for (auto& g : groups) {
        if (g.paper == f.paper && g.pages == f.pages)
            return g;
    }
    groups.push_back({f.paper, f.pages, {}});
    return groups.back();
}

// The albums of the mount files that have pages, in their print groups; a mount file without
// a name, paper or page count, or with one that would leave its folder, counts as skipped. An
// album whose readable pages are not the order's count (none, as when it was never exported,
// included) goes to `counts`, one whose pages give one number to `shared`, and no kit is made.
// `folders` gets the album folder of every album in a group.
std::vector<PrintGroup> collect_groups(const std::vector<fs::path>& mounts,
                                       const fs::path& to_print, const OpSender& sender,
                                       std::uint64_t& skipped, PageCountCheck& counts,
                                       std::string& shared, std::vector<std::string>& folders) {
    std::vector<PrintGroup> groups;
    std::error_code ec;
    const PageStamps checked = read_page_stamps(to_print);
    for (const auto& mount : mounts) {
        const auto read = read_mount(mount);
        if (!read)
            continue;
        const MountFields& f = *read;
        if (!names_album_whole(f)) {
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
        auto pages = fs::is_directory(fs::status(album_dir, ec)) ? album_pages(album_dir)
                                                                 : std::vector<fs::path>{};
        shared += shared_numbers_line(folder, f, pages);
        counts.add(folder, f, pages, unreadable_pages(pages, checked));
        if (pages.empty())
            continue;
        folders.push_back(folder);
        group_for(groups, f).albums.push_back({std::move(pages)});
    }
    return groups;
}

// Copies every page into its group folder below `into`; returns the number of pages copied,
// or the refusal naming the first page that did not copy whole (`kit` is where it was to go).
Result<std::uint64_t, std::string> write_kit(const std::vector<PrintGroup>& groups,
                                             const fs::path& into, const fs::path& kit) {
    std::uint64_t album_no = 0;
    std::uint64_t copied = 0;
    for (const auto& group : groups) {
        const fs::path group_dir = into / group.paper / group.pages;
        // A failure shows at the copy; the folders are never made above `into`.
        (void)fileio::make_dirs_below(into, group_dir);
        for (const auto& kit_album : group.albums) {
            ++album_no;
            // Pages of one album that give one number were refused above: each name is its own.
            for (const auto& page : kit_album.pages) {
                const std::string name =
                    fmt::format("{:03}-{:02}.{}", album_no, page_number(page), "jpg");
                const fs::path target = group_dir / name;
                auto copy = copy_page_into_kit(page, target);
                if (!copy) {
                    return fail(fmt::format(
                        "Комплект для печати не собран: страница {} не скопирована в {}: {}",
                        page.string(), (kit / group.paper / group.pages / name).string(),
                        copy.error().full()));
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
                                           const OpSender& sender, const KitSwapSteps& steps) {
    const fs::path album = order_dir / "album";
    const fs::path kit = album / "!ready_to_print";

    settle_stopped_export(album, sender);
    // The kit takes the place of this folder: through a link it would land outside the order.
    if (auto bad = fileio::not_a_real_folder(album, kit)) {
        return fail(
            fmt::format("Комплект для печати не собран: {}. Прежний комплект не тронут.", *bad));
    }
    // A run stopped inside the swap may have left the earlier kit set aside: it is the kit
    // until a whole new one takes its place, whatever this run comes to. Beside a whole new
    // kit it is only a remnant, and goes.
    if (auto refusal = settle_stopped_kit_swap(album, kit, sender, steps))
        return fail(std::move(*refusal));

    std::uint64_t skipped = 0;
    PageCountCheck counts;
    std::string shared;
    std::vector<std::string> folders;
    const auto groups =
        collect_groups(mounts, album / "to_print", sender, skipped, counts, shared, folders);
    // Pages of a layout that a build replaced after the export would print the old album.
    if (const auto stale = stale_layouts_refusal(album, folders))
        return fail("Комплект для печати не собран — " + *stale + "Прежний комплект не тронут.");
    // A kit with an album short of pages, or without it, would print the order short; one with
    // more pages would file them under a count the album does not have; one with pages that
    // give one number would lose all but one of them. The earlier kit stays.
    if (!counts.whole() || !shared.empty()) {
        return fail("Комплект для печати не собран — " + counts.refusal() +
                    (shared.empty() ? "" : "у страниц одного альбома один номер:\n" + shared) +
                    "Прежний комплект не тронут.");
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

    // Made beside the earlier kit, which it replaces only once every page is in it.
    auto fresh = NewKit::make(album);
    if (!fresh)
        return fail(fresh.error() + ". Прежний комплект не тронут.");
    auto copied = write_kit(groups, fresh->dir(), kit);
    if (!copied) {
        // Made beside the earlier kit, the new one needs room for both on the album's disk.
        std::vector<fs::path> pages;
        for (const auto& group : groups) {
            for (const auto& kit_album : group.albums)
                pages.insert(pages.end(), kit_album.pages.begin(), kit_album.pages.end());
        }
        const auto room =
            no_room_for_kit_text(album, pages, bytes_on_disk(kit_page_files(fresh->dir())), kit);
        return fail(copied.error() + (room ? ". " + *room : "") + ". Прежний комплект не тронут.");
    }
    if (*copied == 0) {
        return fail(std::string(fmt::format(
            "Комплект для печати не собран: ни одна страница не скопирована в {} — причины в "
            "строках выше.",
            kit.string())));
    }
    auto placed = fresh->put_in_place(kit, sender, steps);
    if (!placed)
        return fail(placed.error() + ". Прежний комплект не тронут.");
    const std::string made = print_kit_text(*copied, groups.size(), kit.string(), skipped);
    // The lab would get the earlier pages with the new ones: the kit is not ready to hand over.
    if (!placed->left_behind.empty())
        return fail(made + "\nНо " + placed->left_behind + ".");
    return made;
}

}  // namespace

void make_print_kit(const fs::path& order_dir, const OpSender& sender) {
    make_print_kit(order_dir, sender, real_kit_swap_steps());
}

void make_print_kit(const fs::path& order_dir, const OpSender& sender, const KitSwapSteps& steps) {
    const OrderPlace place(order_dir);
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
        return build_kit(order_dir, mounts, sender, steps);
    }();
    // Whatever failed of the kit, an order folder gone meanwhile is the reason to name.
    if (!outcome) {
        if (auto moved = place.moved(true))
            outcome = fail(std::move(*moved));
    }
    // The lock is let go before the Done: a command queued behind this one finds the order free.
    if (outcome)
        sender.done_ok(std::move(outcome).value());
    else
        sender.done_err(std::move(outcome).error());
}

}  // namespace kev::ops::layouts
