/*
 * Works out where paths lie once links are followed, remembering each parent folder's answer so
 * that just the last part of a path is looked at again. Writes pass through write_target, which
 * resolves the path first and then checks the result against the order folder's real root;
 * make_dirs takes the same check before it creates anything. When the root could not be resolved,
 * both hand over to the helpers that start from the order folder as given. A remembered folder is
 * not looked up again, so a folder link changed meanwhile goes unnoticed.
 */
#include "ops/files/real_places.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "ops/files/local_files.h"
#include "util/file_io.h"
#include "util/real_folder.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> canonical_of(const fs::path& absolute) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(absolute, ec);
    if (ec)
        return std::nullopt;
    return real;
}

}  // namespace

RealPlaces::RealPlaces(const fs::path& order_folder) : order_folder_(order_folder) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(order_folder, ec);
    auto real = ec ? std::nullopt : canonical_of(absolute);
    root_known_ = real.has_value();
    real_root_ = real ? *real : order_folder;
}

std::optional<fs::path> RealPlaces::real(const fs::path& path, std::optional<FileStamp>* stamp) {
    auto out = real_folder_of(path);
    if (!out || out->second)
        return out ? std::optional<fs::path>(out->first) : std::nullopt;
    // Only the last part can lead elsewhere now: a link there is followed as ever.
    struct stat st {};
    // lstat describes a link itself, where stat would follow it and hide that it is there. A
    // missing file still yields its path, so a target yet to be written can be resolved.
    const bool there = ::lstat(out->first.c_str(), &st) == 0;
    if (there && S_ISLNK(st.st_mode))
        return canonical_of(out->first);
    if (stamp != nullptr && there && S_ISREG(st.st_mode))
        *stamp = stamp_of_stat(st);
    return out->first;
}

std::optional<std::pair<fs::path, bool>> RealPlaces::real_folder_of(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
    if (ec)
        return std::nullopt;
    const std::string& text = absolute.native();
    const std::size_t slash = text.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view() : std::string_view(text).substr(slash + 1);
    // Such a last part names no entry that could be joined to a resolved parent, so the whole path
    // is resolved at once, past the remembered folders.
    if (name.empty() || name == "." || name == "..") {
        auto real = canonical_of(absolute);
        if (!real)
            return std::nullopt;
        return std::pair{*real, true};
    }
    // For "/a.jpg" the slash is at 0 and the parent has to stay "/", not become empty; for
    // "/a/b.jpg" it is at 2 and the parent is "/a".
    const std::string parent = text.substr(0, slash == 0 ? 1 : slash);
    // A failure is remembered too, as an empty value, so later paths in that folder fail without
    // another try.
    auto it = folders_.find(parent);
    if (it == folders_.end())
        it = folders_.emplace(parent, canonical_of(fs::path(parent))).first;
    if (!it->second)
        return std::nullopt;
    return std::pair{*it->second / fs::path(name), false};
}

Result<fs::path> RealPlaces::write_target(const fs::path& target, std::optional<FileStamp>* stamp) {
    if (!root_known_)
        return write_target_inside(order_folder_, target);
    auto real = this->real(target, stamp);
    if (!real)
        return write_target_inside(order_folder_, target);
    if (!is_below_or_same(real_root_, *real))
        return fail(Error(fmt::format("путь ведёт за пределы папки заказа ({})", real->string())));
    if (auto refusal = protected_target(real_root_, *real))
        return fail(Error(std::move(*refusal)));
    return *real;
}

void RealPlaces::make_dirs(const fs::path& dir) {
    // Marked before the attempt, so a folder that could not be made is not tried again.
    if (!made_.insert(dir.lexically_normal()).second)
        return;
    if (!root_known_) {
        (void)create_dirs_inside(order_folder_, dir);
        return;
    }
    auto real = write_target(dir);
    if (!real)
        return;
    (void)fileio::make_dirs_below(real_root_, *real);
}

}  // namespace kev::ops::files
