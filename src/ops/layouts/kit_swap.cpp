#include "ops/layouts/kit_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "ops/layouts/kit_fill.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/real_folder.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// What a run sets the earlier kit aside as, where there is no exchange.
constexpr const char* ASIDE_SUFFIX = "-old";

bool is_new_kit_name(const std::string& name) {
    return name.starts_with(NEW_KIT_PREFIX);
}

// A folder that is a mount point, or lies on another file system than the new kit, can only
// be filled, never replaced.
bool cannot_be_replaced(int err) {
    return err == EBUSY || err == EXDEV;
}

}  // namespace

KitSwapSteps real_kit_swap_steps() {
    return {[](const fs::path& from, const fs::path& to) {
                return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) ==
                               0
                           ? 0
                           : errno;
            },
            [] {},
            [](const fs::path& from, const fs::path& to) {
                return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
            },
            [](const fs::path& page) { return ::unlink(page.c_str()) == 0 ? 0 : errno; }};
}

std::optional<std::string> settle_stopped_kit_swap(const fs::path& album, const fs::path& kit,
                                                   const OpSender& sender,
                                                   const KitSwapSteps& steps) {
    if (auto refusal = settle_stopped_kit_fill(kit, sender, steps))
        return refusal;
    struct stat st {};
    if (::lstat(kit.c_str(), &st) == 0 || errno != ENOENT)
        return std::nullopt;
    auto entries = fileio::sorted_entries(album);
    if (!entries)
        return std::nullopt;
    for (const auto& e : *entries) {
        const std::string name = e.filename().string();
        if (!is_new_kit_name(name) || !name.ends_with(ASIDE_SUFFIX) || !fileio::is_real_folder(e))
            continue;
        // Only a whole kit is ever set aside: the one that was in place.
        if (::rename(e.c_str(), kit.c_str()) == 0) {
            sender.log(fmt::format(
                "Прошлая подготовка к печати была прервана при замене комплекта: прежний "
                "комплект возвращён в {}.",
                kit.string()));
        }
        return std::nullopt;
    }
    return std::nullopt;
}

Result<NewKit, std::string> NewKit::make(const fs::path& album) {
    // An earlier kit set aside that could not go back is all the studio has of it.
    struct stat st {};
    const bool kit_missing =
        ::lstat((album / KIT_FOLDER_NAME).c_str(), &st) != 0 && errno == ENOENT;
    if (auto entries = fileio::sorted_entries(album)) {
        for (const auto& e : *entries) {
            std::error_code ec;
            const std::string name = e.filename().string();
            if (is_new_kit_name(name) && fileio::is_real_folder(e) &&
                !(kit_missing && name.ends_with(ASIDE_SUFFIX)))
                fs::remove_all(e, ec);
        }
    }
    const fs::path dir = album / fmt::format("{}{:016x}", NEW_KIT_PREFIX, digest::random_u64());
    std::error_code ec;
    if (!fs::create_directory(dir, ec)) {
        return fail(fmt::format("Не удалось создать {}: {}", dir.string(),
                                ec ? fileio::os_error_text(ec) : "папка уже есть"));
    }
    return NewKit(dir);
}

NewKit::~NewKit() {
    std::error_code ec;
    if (!dir_.empty())
        fs::remove_all(dir_, ec);
}

Result<KitPlaced, std::string> NewKit::put_in_place(const fs::path& kit, const OpSender& sender,
                                                    const KitSwapSteps& steps) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(kit, ec))) {
        if (::rename(dir_.c_str(), kit.c_str()) != 0)
            return fail(fmt::format("Не удалось создать {}: {}", kit.string(),
                                    fileio::os_error_text(errno)));
        dir_.clear();
        return KitPlaced{};
    }
    int err = steps.exchange(dir_, kit);
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the exchange: the earlier kit steps aside first, and comes
        // back when the new one cannot take its place (or, after a stop, at the next run).
        const fs::path aside = dir_.string() + ASIDE_SUFFIX;
        if (::rename(kit.c_str(), aside.c_str()) != 0) {
            err = errno;
        } else {
            steps.between_renames();
            if (::rename(dir_.c_str(), kit.c_str()) != 0) {
                err = errno;
                (void)::rename(aside.c_str(), kit.c_str());
                return fail(fmt::format("Не удалось заменить {}: {}", kit.string(),
                                        fileio::os_error_text(err)));
            }
            err = 0;
            dir_ = aside;
        }
    }
    const bool filled = err != 0 && cannot_be_replaced(err);
    KitPlaced placed;
    if (filled) {
        // What the refused rename says ("busy", "another disk") is not what stops the fill.
        auto copied = fill_kit_in_place(dir_, kit, steps);
        if (!copied) {
            return fail(fmt::format(
                "Не удалось заменить {}: это точка монтирования или общая папка, её нельзя "
                "заменить целиком, а переписать её содержимое на месте не удалось: {}",
                kit.string(), copied.error()));
        }
        placed = std::move(copied).value();
        // The run's folder still holds the new kit, which the folder in place now has too.
        err = 0;
    }
    if (err != 0) {
        return fail(
            fmt::format("Не удалось заменить {}: {}", kit.string(), fileio::os_error_text(err)));
    }
    // The run's folder now holds the earlier kit (or, filled in place, the new one's copy);
    // what stays goes at the next run.
    fs::remove_all(dir_, ec);
    if (ec) {
        sender.log(fmt::format("Не удалось удалить {} {}: {}",
                               filled ? "папку нового комплекта" : "прежний комплект",
                               dir_.string(), fileio::os_error_text(ec)));
    }
    dir_.clear();
    return placed;
}

}  // namespace kev::ops::layouts
