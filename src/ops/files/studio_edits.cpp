/*
 * Decides whether the file at a target holds the studio's changes and, if so, moves it into a
 * .replaced folder before a copy writes there. set_aside_studio_edit compares size and time first,
 * then bytes, and passes a file that differs in both to set_aside_edit, which moves it and logs
 * the result. A caller may write only on Clear or SetAside.
 */
#include "ops/files/studio_edits.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "ops/engine/file_safety.h"
#include "util/text.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

const char* const EDIT_TAG = " (изменён)";

std::string backslashed(const fs::path& p) {
    std::string out = text::utf8_lossy(p.generic_string());
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

}  // namespace

// Works on the path text alone, so both paths must be in the same real form. A file right in album
// has no sub-folder to rename: album/x.jpg goes into album.replaced, and raw/a/x.jpg into
// raw/a.replaced.
fs::path replaced_folder_for(const fs::path& real_root, const fs::path& file) {
    const fs::path folder = file.parent_path();
    const fs::path inside = folder.lexically_relative(real_root);
    auto part = inside.begin();
    if (part != inside.end() && *part == "album" && std::next(part) != inside.end()) {
        ++part;
        fs::path out = real_root / "album" / (part->native() + ".replaced");
        for (++part; part != inside.end(); ++part)
            out /= *part;
        return out;
    }
    return folder.parent_path() / (folder.filename().native() + ".replaced");
}

std::string order_place(const fs::path& real_root, const fs::path& file) {
    const fs::path inside = file.lexically_relative(real_root);
    // Empty when no relative path can be formed, ".." when the file lies outside the order: then
    // the whole path is shown.
    if (inside.empty() || *inside.begin() == "..")
        return backslashed(file);
    return backslashed(inside);
}

Result<std::string> set_aside_in_order(const fs::path& real_root, const fs::path& file,
                                       const std::string& tag) {
    const fs::path to_dir = replaced_folder_for(real_root, file);
    auto moved = ops::set_aside(file, to_dir, tag);
    if (!moved)
        return fail(std::move(moved).error());
    // set_aside names the place by its folder's last part: the rest is the file's new name.
    const std::size_t head = text::utf8_lossy(to_dir.filename().native()).size() + 1;
    // Lengths are in bytes: for fiolist.replaced head is 16 + 1 = 17, which drops the folder and
    // the separator after it. A text no longer than head is kept whole.
    const std::string name = moved->size() > head ? moved->substr(head) : *moved;
    return order_place(real_root, to_dir) + "\\" + name;
}

EditCheck set_aside_studio_edit(const fs::path& real_root, const fs::path& source,
                                const fs::path& target, const OpSender& sender,
                                const std::vector<fs::path>& also) {
    struct stat at {};
    // Anything but a plain file is left to the copy, which fails on it as ever.
    if (::lstat(target.c_str(), &at) != 0 || !S_ISREG(at.st_mode))
        return EditCheck::Clear;
    // Size and time, down to the nanosecond, must both match; a source that stat cannot reach
    // matches nothing.
    auto copied_from = [&at](const fs::path& one) {
        struct stat from {};
        return ::stat(one.c_str(), &from) == 0 && from.st_size == at.st_size &&
               from.st_mtim.tv_sec == at.st_mtim.tv_sec &&
               from.st_mtim.tv_nsec == at.st_mtim.tv_nsec;
    };
    if (copied_from(source) || std::any_of(also.begin(), also.end(), copied_from))
        return EditCheck::Clear;
    // Compares contents, so it comes after the cheaper checks: it clears a target with the
    // source's bytes but another time, such as a copy whose time could not be carried over.
    if (ops::same_file_bytes(source, target))
        return EditCheck::Clear;
    return set_aside_edit(real_root, target, source.string(), sender);
}

EditCheck set_aside_edit(const fs::path& real_root, const fs::path& target,
                         const std::string& source_text, const OpSender& sender) {
    const std::string place = order_place(real_root, target);
    auto aside = set_aside_in_order(real_root, target, EDIT_TAG);
    if (!aside) {
        sender.log(fmt::format("Ошибка копирования {}: изменённый файл {} не убран: {}",
                               source_text, place, aside.error().top()));
        return EditCheck::Failed;
    }
    sender.log(fmt::format("Файл {} изменён после копирования — сохранён как {}.", place, *aside));
    return EditCheck::SetAside;
}

std::string edited_files_line(std::uint64_t count) {
    // Empty text lets a caller join this to its closing message without a check.
    if (count == 0)
        return {};
    return fmt::format(
        "{} {} {} в папках .replaced.\n", count,
        text::count_form(count, "изменённый файл", "изменённых файла", "изменённых файлов"),
        text::count_form(count, "сохранён", "сохранены", "сохранены"));
}

}  // namespace kev::ops::files
