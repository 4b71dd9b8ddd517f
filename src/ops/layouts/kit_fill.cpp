#include "ops/layouts/kit_fill.h"

#include <stdio.h>

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/layouts/kit_copy.h"
#include "ops/layouts/kit_pages.h"
#include "ops/layouts/kit_room.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/real_folder.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// The holder of the earlier pages while they are set aside or put back (the kit folder then
// holds earlier pages only), and once every one of them is in it (the kit folder then holds
// new pages only: the new kit is whole in place once the run's copy holds none).
constexpr const char* SETTING_ASIDE = "-aside";
constexpr const char* SET_ASIDE = "-old";

std::string failure(const fs::path& at, const std::error_code& ec) {
    return fmt::format("{}: {}", at.string(), fileio::os_error_text(ec));
}

std::string failure(const fs::path& at, int err) {
    return failure(at, std::error_code(err, std::generic_category()));
}

// Moves each page from below `from` to the same place below `to`; nothing, or what stopped it
// (the pages before it have moved).
std::optional<std::string> move_pages(const std::vector<fs::path>& pages, const fs::path& from,
                                      const fs::path& to, const KitSwapSteps& steps) {
    for (const auto& p : pages) {
        // Below `to` only: in an order renamed meanwhile no folder comes back at the old path.
        if (const std::error_code ec = fileio::make_dirs_below(to, (to / p).parent_path()))
            return failure((to / p).parent_path(), ec);
        if (const int err = steps.move_page(from / p, to / p); err != 0)
            return failure(from / p, err);
    }
    return std::nullopt;
}

Status copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path target = to / it->path().lexically_relative(from);
        std::error_code sec;
        if (fs::is_directory(it->symlink_status(sec))) {
            if (!fs::create_directory(target, sec) && sec)
                return fail(Error(fileio::os_error_text(sec)).context(target.string()));
            continue;
        }
        if (auto copied = copy_page_into_kit(it->path(), target); !copied)
            return fail(std::move(copied).error().context(target.string()));
    }
    if (ec)
        return fail(Error(fileio::os_error_text(ec)).context(from.string()));
    return ok_status();
}

// Moves what lies below `from` to the same places below `to`: into a folder that is there
// entry by entry, anything else by one rename. Nothing, or what stopped it.
std::optional<std::string> merge_into(const fs::path& from, const fs::path& to,
                                      const KitSwapSteps& steps) {
    auto entries = fileio::sorted_entries(from);
    if (!entries)
        return entries.error().full();
    for (const auto& e : *entries) {
        const fs::path target = to / e.filename();
        if (fileio::is_real_folder(e) && fileio::is_real_folder(target)) {
            if (auto stopped = merge_into(e, target, steps))
                return stopped;
        } else if (const int err = steps.move_page(e, target); err != 0) {
            return failure(e, err);
        }
    }
    return std::nullopt;
}

// Removes the empty folders below `dir`, deepest first.
void prune_empty_folders(const fs::path& dir) {
    auto entries = fileio::sorted_entries(dir);
    if (!entries)
        return;
    for (const auto& e : *entries) {
        if (fileio::is_real_folder(e)) {
            prune_empty_folders(e);
            (void)::rmdir(e.c_str());
        }
    }
}

// With the kit folder holding earlier pages only: the rest come back from `aside` (what no kit
// wrote, which runs before these set aside with the pages, as well), and the run's copy and
// holder go. Nothing, or what stopped it.
std::optional<std::string> put_back(const fs::path& kit, const fs::path& aside,
                                    const fs::path& copy, const KitSwapSteps& steps) {
    if (auto stopped = merge_into(aside, kit, steps))
        return stopped;
    std::error_code ec;
    fs::remove_all(copy, ec);
    fs::remove_all(aside, ec);
    return std::nullopt;
}

// With every earlier page in `old` and the new kit not whole in place: its pages there go, and
// the earlier ones come back. Nothing, or what stopped it.
std::optional<std::string> bring_back_earlier(const fs::path& kit, const fs::path& old,
                                              const fs::path& copy, const KitSwapSteps& steps) {
    auto fresh = kit_pages_below(kit, false);
    if (!fresh)
        return fresh.error().full();
    for (const auto& p : *fresh) {
        std::error_code ec;
        if (!fs::remove(kit / p, ec) && ec)
            return failure(kit / p, ec);
    }
    remove_emptied_groups(kit, *fresh);
    // From here the kit folder holds earlier pages only, as the holder's name says.
    const fs::path aside = copy.string() + SETTING_ASIDE;
    if (::rename(old.c_str(), aside.c_str()) != 0)
        return failure(old, errno);
    return put_back(kit, aside, copy, steps);
}

// With the new kit whole in place: the earlier pages in `old` are deleted, and the group folders
// they leave empty. Nothing, or what stopped it (the holder then stays).
std::optional<std::string> drop_earlier(const fs::path& kit, const fs::path& old,
                                        const fs::path& copy, const KitSwapSteps& steps) {
    auto pages = kit_pages_below(old, true);
    if (!pages)
        return pages.error().full();
    remove_emptied_groups(kit, *pages);
    std::error_code ec;
    fs::remove_all(copy, ec);
    for (const auto& p : *pages) {
        if (const int err = steps.remove_page(old / p); err != 0)
            return failure(old / p, err);
    }
    // What no kit wrote (runs before these set it aside with the pages) goes back where it was.
    prune_empty_folders(old);
    if (auto stopped = merge_into(old, kit, steps))
        return stopped;
    fs::remove_all(old, ec);
    if (ec)
        return failure(old, ec);
    return std::nullopt;
}

std::string stopped_fill_text(const fs::path& kit, const std::string& what) {
    return fmt::format(
        "Комплект для печати не собран: прошлая подготовка к печати была прервана при замене "
        "комплекта в {}, и {}",
        kit.string(), what);
}

}  // namespace

Result<KitPlaced, std::string> fill_kit_in_place(const fs::path& made, const fs::path& kit,
                                                 const KitSwapSteps& steps) {
    const fs::path copy = kit / fmt::format("{}{:016x}", NEW_KIT_PREFIX, digest::random_u64());
    const fs::path aside = copy.string() + SETTING_ASIDE;
    const fs::path old = copy.string() + SET_ASIDE;
    std::error_code ec;
    if (!fs::create_directory(copy, ec))
        return fail(failure(copy, ec));
    if (auto copied = copy_tree(made, copy); !copied) {
        fs::remove_all(copy, ec);
        // The copy stands beside the earlier kit until it is whole: on a share with room for
        // one kit every run ends here until room is made, and the text says how much and where.
        const auto room = no_room_for_kit_text(kit, kit_page_files(made), 0, kit);
        return fail(copied.error().full() + (room ? ". " + *room : ""));
    }
    auto fresh = kit_pages_below(copy, true);
    auto earlier = kit_pages_below(kit, false);
    if (!fresh || !earlier) {
        fs::remove_all(copy, ec);
        return fail((fresh ? earlier.error() : fresh.error()).full());
    }
    if (!fs::create_directory(aside, ec)) {
        fs::remove_all(copy, ec);
        return fail(failure(aside, ec));
    }
    // From here on only renames, on the kit folder's own file system.
    const auto unwound = [&](const std::string& why, const std::optional<std::string>& back,
                             const fs::path& holder) {
        return back ? fmt::format(
                          "{}; прежний комплект вернуть на место не удалось: {} — его "
                          "страницы в {}",
                          why, *back, holder.string())
                    : why;
    };
    if (auto stopped = move_pages(*earlier, kit, aside, steps))
        return fail(unwound(*stopped, put_back(kit, aside, copy, steps), aside));
    if (::rename(aside.c_str(), old.c_str()) != 0) {
        const std::string why = failure(aside, errno);
        return fail(unwound(why, put_back(kit, aside, copy, steps), aside));
    }
    if (auto stopped = move_pages(*fresh, copy, kit, steps))
        return fail(unwound(*stopped, bring_back_earlier(kit, old, copy, steps), old));
    // The new kit is whole in place.
    if (auto left = drop_earlier(kit, old, copy, steps))
        return KitPlaced{
            fmt::format("страницы прежнего комплекта удалить не удалось: {} — "
                        "удалите папку {}, прежде чем отдавать комплект в печать",
                        *left, old.string())};
    return KitPlaced{};
}

std::optional<std::string> settle_stopped_kit_fill(const fs::path& kit, const OpSender& sender,
                                                   const KitSwapSteps& steps) {
    if (!fileio::is_real_folder(kit))
        return std::nullopt;
    auto entries = fileio::sorted_entries(kit);
    if (!entries)
        return std::nullopt;
    const auto returned = [&] {
        sender.log(fmt::format(
            "Прошлая подготовка к печати была прервана при замене комплекта: прежний комплект "
            "возвращён в {}.",
            kit.string()));
    };
    std::vector<fs::path> copies;
    for (const auto& e : *entries) {
        const std::string name = e.filename().string();
        if (!name.starts_with(NEW_KIT_PREFIX) || !fileio::is_real_folder(e))
            continue;
        const auto run_copy = [&](const char* suffix) {
            return e.parent_path() / name.substr(0, name.size() - std::string(suffix).size());
        };
        if (name.ends_with(SETTING_ASIDE)) {
            if (auto why = put_back(kit, e, run_copy(SETTING_ASIDE), steps)) {
                return stopped_fill_text(
                    kit,
                    fmt::format("вернуть прежний комплект не удалось: {}. Его страницы — в {}.",
                                *why, e.string()));
            }
            returned();
        } else if (name.ends_with(SET_ASIDE)) {
            const fs::path copy = run_copy(SET_ASIDE);
            // The run's copy gives up a page only to the kit folder: none left in it, none
            // missing there.
            auto unmoved = holds_files(copy);
            if (!unmoved) {
                return stopped_fill_text(
                    kit, fmt::format("не понять, встал ли новый комплект на место целиком: {}. "
                                     "Ничего не изменено.",
                                     unmoved.error().full()));
            }
            if (*unmoved) {
                if (auto why = bring_back_earlier(kit, e, copy, steps)) {
                    return stopped_fill_text(
                        kit, fmt::format("вернуть прежний комплект не удалось: {}.", *why));
                }
                returned();
                continue;
            }
            if (auto why = drop_earlier(kit, e, copy, steps)) {
                return fmt::format(
                    "Комплект для печати не собран: в {} остались страницы прежнего комплекта, и "
                    "удалить их не удалось: {}. Комплект на месте целый — удалите папку {}, "
                    "прежде чем отдавать его в печать.",
                    kit.string(), *why, e.string());
            }
            sender.log(fmt::format(
                "В {} оставались страницы прежнего комплекта ({}), хотя новый комплект уже стоял "
                "на месте целиком: они удалены.",
                kit.string(), e.string()));
        } else {
            copies.push_back(e);
        }
    }
    // A copy without a holder was stopped before the kit folder changed.
    for (const auto& c : copies) {
        std::error_code ec;
        fs::remove_all(c, ec);
    }
    return std::nullopt;
}

}  // namespace kev::ops::layouts
