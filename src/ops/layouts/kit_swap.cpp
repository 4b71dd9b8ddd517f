#include "ops/layouts/kit_swap.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "util/digest.h"
#include "util/file_io.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

bool is_real_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

}  // namespace

Result<NewKit, std::string> NewKit::make(const fs::path& album) {
    if (auto entries = fileio::sorted_entries(album)) {
        for (const auto& e : *entries) {
            std::error_code ec;
            if (e.filename().string().starts_with(NEW_KIT_PREFIX) && is_real_dir(e))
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

Result<bool, std::string> NewKit::put_in_place(const fs::path& kit, const OpSender& sender) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(kit, ec))) {
        if (::rename(dir_.c_str(), kit.c_str()) != 0)
            return fail(fmt::format("Не удалось создать {}: {}", kit.string(),
                                    fileio::os_error_text(errno)));
        dir_.clear();
        return true;
    }
    if (::renameat2(AT_FDCWD, dir_.c_str(), AT_FDCWD, kit.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) {
            return fail(fmt::format("Не удалось заменить {}: {}", kit.string(),
                                    fileio::os_error_text(errno)));
        }
        // A file system without the exchange: the earlier kit steps aside first, and comes
        // back when the new one cannot take its place.
        const fs::path aside = dir_.string() + "-old";
        if (::rename(kit.c_str(), aside.c_str()) != 0) {
            return fail(fmt::format("Не удалось заменить {}: {}", kit.string(),
                                    fileio::os_error_text(errno)));
        }
        if (::rename(dir_.c_str(), kit.c_str()) != 0) {
            const int err = errno;
            (void)::rename(aside.c_str(), kit.c_str());
            return fail(fmt::format("Не удалось заменить {}: {}", kit.string(),
                                    fileio::os_error_text(err)));
        }
        dir_ = aside;
    }
    // The run's folder now holds the earlier kit.
    fs::remove_all(dir_, ec);
    if (ec) {
        sender.log(fmt::format("Не удалось удалить прежний комплект {}: {}", dir_.string(),
                               fileio::os_error_text(ec)));
    }
    dir_.clear();
    return true;
}

}  // namespace kev::ops::layouts
