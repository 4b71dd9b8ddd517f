/*
 * Keeps a JSON note of the stems laid out in a folder and uses it to move away files that a newer
 * layout leaves behind. The stem is the key throughout: names on disk are cut the same way as the
 * noted ones, so a change to the cut would orphan existing notes. A run reads the earlier note,
 * writes the union through note_layout_start before placing anything, then passes the earlier
 * stems to set_aside_earlier_layout. Failures to write the note or move a file are logged and do
 * not stop the run.
 */
#include "ops/files/layout_record.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ops/files/local_files.h"
#include "ops/files/studio_edits.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

const char* const EARLIER_LAYOUT_TAG = " (прежняя раскладка)";

// Only a dot inside the last name counts: "a.b/mount" has its dot before the slash and stays
// whole, "a/.hid" starts with its dot and stays whole, "a/x.tar.gz" becomes "a/x.tar".
std::string without_extension(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot <= name_start)
        return path;
    return path.substr(0, dot);
}

// lstat does not follow links, so a symbolic link is no plain file and stays where it is.
bool is_plain_file(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The suffix is appended, not swapped for an extension, so a dot in the folder's name survives.
// folder must come without a trailing separator, or filename() is empty and the note would land
// inside the folder.
fs::path layout_record_of(const fs::path& folder) {
    return folder.parent_path() / (folder.filename().native() + ".layout.json");
}

// Works on the spelling alone and never asks the disk, so both paths must be written from the same
// base. A name that is not UTF-8 gives an empty string, since the JSON note could not hold it.
std::string laid_out_path(const fs::path& folder, const fs::path& file) {
    const fs::path inside = file.lexically_normal().lexically_relative(folder.lexically_normal());
    if (inside.empty() || inside == "." || *inside.begin() == "..")
        return {};
    std::string out = inside.generic_string();
    return kev::json::is_valid_utf8(out) ? out : std::string();
}

std::string laid_out_stem(const fs::path& folder, const fs::path& file) {
    const std::string path = laid_out_path(folder, file);
    return path.empty() ? path : without_extension(path);
}

// An empty "files" array gives an empty set, which differs from no value: the first is a known
// layout of nothing, the second an unknown one. Entries that are not strings are skipped.
std::optional<LaidOut> read_laid_out(const fs::path& folder) {
    const auto text = fileio::read_file(layout_record_of(folder));
    if (!text)
        return std::nullopt;
    const auto value = kev::json::parse(*text);
    if (!value || !value->is_object())
        return std::nullopt;
    const auto files = value->find("files");
    if (files == value->end() || !files->is_array())
        return std::nullopt;
    LaidOut out;
    for (const auto& stem : *files)
        if (stem.is_string())
            out.insert(stem.get<std::string>());
    return out;
}

// The grandparent of folder serves as the order root, so folder has to lie exactly two levels
// below the order.
Status write_laid_out(const fs::path& folder, const LaidOut& stems) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& stem : stems)
        files.push_back(stem);
    // The note lies in the order's album folder: never written where a link leads.
    auto real = write_target_inside(folder.parent_path().parent_path(), layout_record_of(folder));
    if (!real)
        return fail(std::move(real).error());
    return fileio::write_file_atomic(*real,
                                     kev::json::dump_pretty(nlohmann::json{{"files", files}}, 2));
}

void note_layout(const fs::path& folder, const LaidOut& stems, const OpSender& sender) {
    if (Status noted = write_laid_out(folder, stems); !noted)
        sender.log(fmt::format("Не записан {}: {}", layout_record_of(folder).string(),
                               noted.error().full()));
}

// With {a, b} noted, naming {b} writes nothing and naming {c} writes {a, b, c}. The union is
// returned even when the note could not be written.
LaidOut note_layout_start(const fs::path& folder, const LaidOut& earlier, const LaidOut& named,
                          const OpSender& sender) {
    LaidOut both = earlier;
    both.insert(named.begin(), named.end());
    if (both != earlier)
        note_layout(folder, both, sender);
    return both;
}

// Files are gathered first and moved afterwards, so the walk never runs over a folder being
// changed. layout.named plays no part in the choice; a missing folder yields 0.
std::uint64_t set_aside_earlier_layout(const fs::path& real_root, const fs::path& folder,
                                       const NewLayout& layout, bool deep, const OpSender& sender) {
    std::vector<fs::path> leaving;
    auto consider = [&](const fs::path& file) {
        if (fileio::is_temporary_name(file.filename().native()) || !is_plain_file(file))
            return;
        const std::string path = laid_out_path(folder, file);
        const std::string stem = without_extension(path);
        // kept is matched with the extension, kept_stems without: if "11А/x.png" was written this
        // run, an earlier "11А/x.jpg" still leaves, unless the stem "11А/x" is in kept_stems.
        if (path.empty() || layout.earlier.count(stem) == 0 || layout.kept.count(path) > 0 ||
            layout.kept_stems.count(stem) > 0)
            return;
        leaving.push_back(file);
    };
    std::error_code ec;
    if (deep) {
        // The recursive walk does not enter linked folders by default, so files behind a link are
        // not considered.
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec))
            consider(it->path());
    } else {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            consider(it->path());
    }
    // Directory order is unspecified; sorting makes the moves and their log lines come in a steady
    // order.
    std::sort(leaving.begin(), leaving.end());
    std::uint64_t moved = 0;
    for (const auto& file : leaving) {
        const std::string place = order_place(real_root, file);
        auto aside = set_aside_in_order(real_root, file, EARLIER_LAYOUT_TAG);
        if (!aside) {
            sender.log(fmt::format("Не удалось убрать {} из прежней раскладки: {}", place,
                                   aside.error().top()));
            // A file that could not be moved stays in place and is left out of the count.
            continue;
        }
        // Only the wording depends on unfilled; either way the file has already gone and is
        // counted.
        if (layout.unfilled.count(laid_out_stem(folder, file)) > 0)
            sender.log(fmt::format("{}: нет файла-источника — прежнее фото перенесено в {}.", place,
                                   *aside));
        else
            sender.log(fmt::format("{} нет в новой раскладке — перенесён в {}.", place, *aside));
        ++moved;
    }
    return moved;
}

std::string unfilled_line(const std::vector<std::string>& places) {
    if (places.empty())
        return {};
    std::string out = "Без фото (нет файла-источника): ";
    for (std::size_t i = 0; i < places.size(); ++i)
        out += (i == 0 ? "" : ", ") + places[i];
    return out + ".\n";
}

std::string earlier_layout_line(std::uint64_t count, const std::string& folder_text) {
    if (count == 0)
        return {};
    // The verb and the noun each agree with the count: 1 gives «убран 1 файл», 3 «убраны 3 файла»,
    // 5 «убраны 5 файлов».
    return fmt::format("Из прежней раскладки {} {} {} (в {}).\n",
                       text::count_form(count, "убран", "убраны", "убраны"), count,
                       text::count_form(count, "файл", "файла", "файлов"), folder_text);
}

}  // namespace kev::ops::files
