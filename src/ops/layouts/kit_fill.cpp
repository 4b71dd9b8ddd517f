#include "ops/layouts/kit_fill.h"

#include <stdio.h>

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/layouts/kit_copy.h"
#include "ops/layouts/kit_swap.h"
#include "util/digest.h"
#include "util/file_io.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// The earlier entries while they are being set aside, and once all of them are.
constexpr const char* SETTING_ASIDE = "-aside";
constexpr const char* SET_ASIDE = "-old";

bool is_real_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

// The entries of the kit folder other than the runs' own, by name.
std::vector<fs::path> kit_entries(const fs::path& dir) {
    std::vector<fs::path> out;
    if (auto entries = fileio::sorted_entries(dir)) {
        for (auto& e : *entries) {
            if (!e.filename().string().starts_with(NEW_KIT_PREFIX))
                out.push_back(std::move(e));
        }
    }
    return out;
}

// Moves every entry of `from` (other than the runs' own) into `to`; 0, or the errno of the
// first that did not move (those before it have moved).
int move_entries(const fs::path& from, const fs::path& to) {
    for (const auto& e : kit_entries(from)) {
        if (::rename(e.c_str(), (to / e.filename()).c_str()) != 0)
            return errno;
    }
    return 0;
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

}  // namespace

Result<bool, std::string> fill_kit_in_place(const fs::path& made, const fs::path& kit,
                                            const OpSender& sender) {
    const fs::path copy = kit / fmt::format("{}{:016x}", NEW_KIT_PREFIX, digest::random_u64());
    const fs::path aside = copy.string() + SETTING_ASIDE;
    const fs::path old = copy.string() + SET_ASIDE;
    std::error_code ec;
    if (!fs::create_directory(copy, ec))
        return fail(fmt::format("{}: {}", copy.string(), fileio::os_error_text(ec)));
    if (auto copied = copy_tree(made, copy); !copied) {
        fs::remove_all(copy, ec);
        return fail(copied.error().full());
    }
    // From here on only renames, on the kit folder's own file system.
    const auto put_back = [&](const fs::path& holder) {
        (void)move_entries(holder, kit);
        fs::remove_all(copy, ec);
        fs::remove(holder, ec);
    };
    if (!fs::create_directory(aside, ec)) {
        fs::remove_all(copy, ec);
        return fail(fmt::format("{}: {}", aside.string(), fileio::os_error_text(ec)));
    }
    if (const int err = move_entries(kit, aside); err != 0) {
        put_back(aside);
        return fail(fmt::format("{}: {}", kit.string(), fileio::os_error_text(err)));
    }
    if (::rename(aside.c_str(), old.c_str()) != 0) {
        const int err = errno;
        put_back(aside);
        return fail(fmt::format("{}: {}", aside.string(), fileio::os_error_text(err)));
    }
    if (const int err = move_entries(copy, kit); err != 0) {
        (void)move_entries(kit, copy);
        put_back(old);
        return fail(fmt::format("{}: {}", kit.string(), fileio::os_error_text(err)));
    }
    fs::remove_all(copy, ec);
    fs::remove_all(old, ec);
    if (ec) {
        sender.log(fmt::format("Не удалось удалить прежний комплект {}: {}", old.string(),
                               fileio::os_error_text(ec)));
    }
    return true;
}

void restore_stopped_kit_fill(const fs::path& kit, const OpSender& sender) {
    if (!is_real_dir(kit))
        return;
    auto entries = fileio::sorted_entries(kit);
    if (!entries)
        return;
    std::vector<fs::path> copies;
    bool restored = true;
    bool stopped = false;
    for (const auto& e : *entries) {
        const std::string name = e.filename().string();
        if (!name.starts_with(NEW_KIT_PREFIX) || !is_real_dir(e))
            continue;
        if (name.ends_with(SET_ASIDE)) {
            // Stopped while the new entries moved in: they go, the earlier ones come back.
            stopped = true;
            for (const auto& fresh : kit_entries(kit)) {
                std::error_code ec;
                fs::remove_all(fresh, ec);
            }
            restored = move_entries(e, kit) == 0 && restored;
        } else if (name.ends_with(SETTING_ASIDE)) {
            // Stopped while the earlier entries were set aside: they come back.
            stopped = true;
            restored = move_entries(e, kit) == 0 && restored;
        }
        copies.push_back(e);
    }
    // A holder that did not give back every entry stays for the studio to look into.
    for (const auto& c : copies) {
        std::error_code ec;
        if (restored || !(c.string().ends_with(SET_ASIDE) || c.string().ends_with(SETTING_ASIDE)))
            fs::remove_all(c, ec);
    }
    if (stopped && restored) {
        sender.log(fmt::format(
            "Прошлая подготовка к печати была прервана при замене комплекта: прежний комплект "
            "возвращён в {}.",
            kit.string()));
    }
}

}  // namespace kev::ops::layouts
