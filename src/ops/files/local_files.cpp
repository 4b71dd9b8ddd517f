/*
 * Decides where a write would really land and refuses places outside the order or reserved within
 * it. write_target_inside resolves both paths, checks containment, then asks protected_target;
 * create_dirs_inside passes the same gate before making folders. Callers should write to the path
 * returned, as that is the one checked.
 */
#include "ops/files/local_files.h"

#include <fmt/format.h>

#include "util/file_io.h"
#include "util/real_folder.h"
#include "util/text.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

// Comparing parts rather than characters keeps "/a/order2" from passing as below "/a/order". Links
// and ".." are not interpreted here, so both paths must be resolved beforehand.
bool is_below_or_same(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end()) {
            return true;  // root spelled with a trailing separator
        }
        if (p == path.end() || *r != *p) {
            return false;
        }
    }
    return true;
}

// A path outside real_root gets no refusal here, so containment has to be checked separately. The
// root itself passes too.
std::optional<std::string> protected_target(const fs::path& real_root,
                                            const fs::path& real_target) {
    const fs::path inside = real_target.lexically_relative(real_root);
    auto first = inside.begin();
    if (first == inside.end() || *first == "..")
        return std::nullopt;
    // Windows folds the letter case of names: CapturedPhotos is the same folder there.
    const std::string head = text::to_lower(text::name_utf8(*first));
    if (head == "capturedphotos")
        return fmt::format("в папку съёмки capturedphotos копировать нельзя — там оригиналы ({})",
                           real_target.string());
    // Only album.info directly in the root is meant, whereas capturedphotos is refused with
    // everything below it.
    if (head == "album.info" && std::next(first) == inside.end())
        return fmt::format("album.info заказа не перезаписывается ({})", real_target.string());
    // The frames' originals and what a processed photo or a reshoot set aside.
    const auto second = std::next(first);
    if (head == "album" && second != inside.end()) {
        const std::string sub = text::to_lower(text::name_utf8(*second));
        // Just the second part is looked at: "album/fiolist.replaced/x.jpg" is refused,
        // "album/fiolist/x.replaced" is not.
        if (sub == "jpg.bak" || sub.ends_with(".replaced"))
            return fmt::format(
                "в album\\{} копировать нельзя — там оригиналы и отложенные кадры ({})", sub,
                real_target.string());
    }
    return std::nullopt;
}

// weakly_canonical resolves the part of the path that exists and keeps the rest, so the target
// need not exist yet.
Result<fs::path> write_target_inside(const fs::path& root, const fs::path& target) {
    std::error_code ec;
    const fs::path real_root = fs::weakly_canonical(fs::absolute(root, ec), ec);
    if (ec) {
        return fail(Error(fileio::os_error_text(ec)));
    }
    const fs::path real = fs::weakly_canonical(fs::absolute(target, ec), ec);
    if (ec) {
        return fail(Error(fileio::os_error_text(ec)));
    }
    if (!is_below_or_same(real_root, real)) {
        return fail(Error(fmt::format("путь ведёт за пределы папки заказа ({})", real.string())));
    }
    if (auto refusal = protected_target(real_root, real))
        return fail(Error(std::move(*refusal)));
    return real;
}

// Any refusal becomes permission_denied and its text is dropped; a caller wanting the reason must
// ask write_target_inside itself.
std::error_code create_dirs_inside(const fs::path& root, const fs::path& dir) {
    auto real = write_target_inside(root, dir);
    if (!real) {
        return std::make_error_code(std::errc::permission_denied);
    }
    std::error_code ec;
    // The root is resolved again because make_dirs_below is given two real paths and
    // write_target_inside returns only the target's.
    const fs::path real_root = fs::weakly_canonical(fs::absolute(root, ec), ec);
    if (ec)
        return ec;
    return fileio::make_dirs_below(real_root, *real);
}

}  // namespace kev::ops::files
