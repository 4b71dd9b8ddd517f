/*
 * Builds folder names out of titles and finds the folder for a title or an id pair again. A title
 * goes through sanitize_folder_name, then safe_component, and may get an id suffix; a lookup goes
 * the other way, reading the ids off a folder's name or comparing normal forms. find_child_dir
 * lists the parent at each call, while ChildDirIndex answers from sets filled by one listing and
 * changed by add and remove, so a change to the matching rules in one must be made in the other.
 * Both pass over folders named like the catalog's own files.
 */
#include "ops/catalog/catalog_names.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace {

// Pieces of the text between runs of Unicode white space; invalid bytes stay in the pieces.
std::vector<std::string_view> split_white(std::string_view s) {
    // The pieces are views into s, which must outlive them. For " a  b" a piece opens at 1, closes
    // at 2, and the next opens at 4.
    std::vector<std::string_view> pieces;
    const auto n = static_cast<int32_t>(s.size());
    int32_t i = 0;
    // Byte offset of the open piece, or -1 between pieces.
    int32_t start = -1;
    while (i < n) {
        const int32_t at = i;
        const UChar32 c = kev::text::next_code_point(s, i);
        const bool white = c >= 0 && u_isUWhiteSpace(c);
        if (white) {
            if (start >= 0) {
                pieces.push_back(s.substr(std::size_t(start), std::size_t(at - start)));
                start = -1;
            }
        } else if (start < 0) {
            start = at;
        }
    }
    // The last piece has no white space after it to close it.
    if (start >= 0)
        pieces.push_back(s.substr(std::size_t(start)));
    return pieces;
}

template <class F>
std::string join_pieces(const std::vector<std::string_view>& pieces, F transform) {
    std::string out;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0)
            out += ' ';
        out += transform(pieces[k]);
    }
    return out;
}

// Counted in bytes, not letters: a Cyrillic letter takes two in UTF-8.
constexpr std::size_t NAME_MAX_BYTES = 255;

// At most max_bytes of s, never splitting a character.
std::string cut_at_char(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes)
        return std::string(s);
    std::size_t cut = max_bytes;
    // s[cut] is the first byte left out; while it continues a character, the cut moves back. 128
    // two-byte letters make 256 bytes: s[255] is the second half of the last one, so the cut falls
    // to 254 and 127 letters stay.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(s.substr(0, cut));
}

// The catalog's own files: a folder under one of these names would stand where the root's or
// a city's journal, a school's manifest or the root's lock file is written, or be the folder of
// the set-aside files. Compared as a
// file system that ignores ASCII case and trailing dots and blanks would (the studio's may).
bool is_catalog_file_name(std::string_view name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.remove_suffix(1);
    const std::string lower = text::ascii_lower(name);
    for (const char* own : {"catalog_journal.json", "catalog.json", "catalog_journal.json.tmp",
                            "catalog.json.tmp", CATALOG_LOCK_FILE}) {
        if (lower == own)
            return true;
    }
    // The set-aside name has Cyrillic letters, so the ASCII lower case above would not do;
    // is_set_aside_name applies the full one.
    return is_set_aside_name(name);
}

// A title the folder name rules would change: only then can a folder of that very name be
// one that the sanitised title does not find (one it does find is taken in any case).
bool named_as_sent(std::string_view title) {
    // "Петров П.П." loses its last dot, so it counts; "Петров" does not. An empty title would turn
    // into "bez_imeni" and look changed, hence the first test.
    return !title.empty() && sanitize_folder_name(title) != title;
}

}  // namespace

bool is_set_aside_name(std::string_view name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.remove_suffix(1);
    // Only the given name is lower-cased, so the constant itself must stay in lower case, with no
    // dot or blank at its end.
    return text::to_lower(name) == SET_ASIDE_FOLDER;
}

std::string sanitize_folder_name(std::string_view title) {
    std::string kept;
    kept.reserve(title.size());
    for (char c : title) {
        // A test byte by byte cannot damage UTF-8: the nine characters are ASCII, and no byte of a
        // longer character is.
        if (std::string_view("\"*/:<>?\\|").find(c) == std::string_view::npos)
            kept += c;
    }
    // White space is squeezed after the removal, because the removal can bring blanks together: "A
    // / B" becomes "A  B", then "A B".
    std::string joined = join_pieces(split_white(kept), [](std::string_view p) { return p; });
    // Dots and blanks go in any mix, so "A . ." ends as "A", and a title of dots alone ends as the
    // fallback name.
    while (!joined.empty() && (joined.back() == '.' || joined.back() == ' '))
        joined.pop_back();
    return joined.empty() ? std::string("bez_imeni") : joined;
}

std::string normalize_name(std::string_view text) {
    // Lower-cased whole, then split: the same as word by word (lower-casing neither makes nor
    // takes white space), in one pass.
    const std::string lower = text::to_lower(text);
    return join_pieces(split_white(lower), [](std::string_view p) { return p; });
}

std::vector<std::string> white_space_words(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view piece : split_white(text))
        out.emplace_back(piece);
    return out;
}

std::optional<TitleWithIds> parse_title_with_ids(std::string_view name) {
    const auto last = name.rfind('_');
    // With the underscore at 0 there is no room for another before it, and last - 1 would wrap
    // round.
    if (last == std::string_view::npos || last == 0)
        return std::nullopt;
    // Searching from the end lets the title hold underscores: "A_B_12_340" gives "A_B", 12 and
    // 340. The title may also be empty, as in "_12_340".
    const auto before = name.rfind('_', last - 1);
    if (before == std::string_view::npos)
        return std::nullopt;
    const auto first =
        kev::text::read_whole_number<std::uint64_t>(name.substr(before + 1, last - before - 1));
    const auto second = kev::text::read_whole_number<std::uint64_t>(name.substr(last + 1));
    if (!first || !second)
        return std::nullopt;
    return TitleWithIds{std::string(name.substr(0, before)), *first, *second};
}

std::string file_name_text(const fs::path& path) {
    const fs::path name = path.filename();
    if (name.empty() || name == "..")
        return {};
    // The replaced text serves for comparing only; a path must be built from the native name,
    // which may hold invalid bytes.
    return text::utf8_lossy(name.native());
}

std::optional<fs::path> find_child_dir(const fs::path& parent, const FolderIds& ids,
                                       std::string_view title, bool by_title) {
    auto entries = fileio::sorted_entries(parent);
    if (!entries)
        return std::nullopt;
    const std::string wanted = by_title ? normalize_name(sanitize_folder_name(title)) : "";
    std::optional<fs::path> named;
    for (const fs::path& entry : *entries) {
        if (!is_folder(entry))
            continue;
        const std::string name = file_name_text(entry);
        if (is_catalog_file_name(name))
            continue;  // never taken as a catalog folder, whatever an earlier version made
        // Both tests are tried on one folder before the next, so name order decides, not the kind
        // of match. With by_title set, "Иванов" sorts before "Иванов_12_340" and is returned even
        // when the ids 12 and 340 are asked for.
        if (ids) {
            const auto parsed = parse_title_with_ids(name);
            if (parsed && parsed->first == ids->first && parsed->second == ids->second)
                return entry;
        }
        if (by_title && normalize_name(name) == wanted)
            return entry;
        // Only remembered, not returned: a later folder that matches by ids or title still comes
        // first.
        if (named_as_sent(title) && entry.filename().native() == title)
            named = entry;
    }
    return named;
}

ChildDirIndex::ChildDirIndex(const fs::path& parent) : parent_(parent) {
    auto entries = fileio::sorted_entries(parent);
    if (!entries)
        return;
    listed_ = true;
    for (const fs::path& entry : *entries) {
        if (is_folder(entry))
            add(entry);
    }
}

void ChildDirIndex::add(const fs::path& dir) {
    listed_ = true;  // a parent that holds a folder can be listed
    const std::string name = file_name_text(dir);
    if (is_catalog_file_name(name))
        return;
    // The native name is stored because find builds the returned path from it.
    const std::string native = dir.filename().native();
    if (const auto parsed = parse_title_with_ids(name))
        by_ids_[{parsed->first, parsed->second}].insert(native);
    by_name_[normalize_name(name)].insert(native);
}

// Works from the name alone, so the folder may already be gone from the disk. A rename takes a
// remove with the old path and an add with the new one.
void ChildDirIndex::remove(const fs::path& dir) {
    const std::string name = file_name_text(dir);
    const std::string native = dir.filename().native();
    if (const auto parsed = parse_title_with_ids(name)) {
        auto it = by_ids_.find({parsed->first, parsed->second});
        // find takes begin() of a set without asking whether it is empty, so an emptied set must
        // leave the map.
        if (it != by_ids_.end() && it->second.erase(native) > 0 && it->second.empty())
            by_ids_.erase(it);
    }
    auto it = by_name_.find(normalize_name(name));
    if (it != by_name_.end() && it->second.erase(native) > 0 && it->second.empty())
        by_name_.erase(it);
}

std::optional<fs::path> ChildDirIndex::find(const FolderIds& ids, std::string_view title,
                                            bool by_title) const {
    if (!listed_)
        return std::nullopt;
    // The first folder in name order that passes either test.
    const std::string* first = nullptr;
    if (ids) {
        if (auto it = by_ids_.find(*ids); it != by_ids_.end())
            first = &*it->second.begin();
    }
    // begin() is the smallest name of its set; the smaller of the two is the folder find_child_dir
    // would reach first.
    if (by_title) {
        auto it = by_name_.find(normalize_name(sanitize_folder_name(title)));
        if (it != by_name_.end() && (first == nullptr || *it->second.begin() < *first))
            first = &*it->second.begin();
    }
    if (first == nullptr && named_as_sent(title)) {
        // The folder the push sent under its own name.
        auto it = by_name_.find(normalize_name(title));
        // add filed "Петров П.П." under "петров п.п.", while the sanitised title looks under
        // "петров п.п", without the last dot. The exact name is then required, since one normal
        // form can cover several spellings.
        if (it != by_name_.end() && it->second.contains(std::string(title)))
            return parent_ / std::string(title);
    }
    if (first == nullptr)
        return std::nullopt;
    return parent_ / *first;
}

std::optional<std::string> safe_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    // The length is given because the NUL would otherwise end the list after two characters.
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return std::nullopt;
    if (is_catalog_file_name(name))
        return std::nullopt;
    std::string out = cut_at_char(name, NAME_MAX_BYTES);
    // Asked again after the cut: invalid text made of continuation bytes alone can be cut down to
    // nothing.
    if (out.empty() || out == "." || out == "..")
        return std::nullopt;
    return out;
}

std::string disk_folder_name(std::string_view title) {
    // A sanitised title can still be refused: "catalog.json" has no forbidden character, yet is
    // one of the catalog's own names.
    return safe_component(sanitize_folder_name(title)).value_or("bez_imeni");
}

std::string folder_name_with_suffix(std::string_view title, std::string_view suffix) {
    // The suffix must not exceed 255 bytes, or the subtraction wraps round. Two ids of 20 digits
    // with their underscores take 42, which leaves 213 for the title.
    std::string name = cut_at_char(disk_folder_name(title), NAME_MAX_BYTES - suffix.size());
    while (!name.empty() && (name.back() == ' ' || name.back() == '.'))
        name.pop_back();
    if (name.empty())
        name = "bez_imeni";
    // The suffix is added after the checks, so it must not bring a separator of its own.
    return name.append(suffix);
}

std::string folder_name_with_ids(std::string_view title, std::uint64_t first,
                                 std::uint64_t second) {
    return folder_name_with_suffix(title, fmt::format("_{}_{}", first, second));
}

std::string city_folder_name_with_id(std::string_view title, std::uint64_t id_city) {
    return folder_name_with_suffix(title, fmt::format("_{}", id_city));
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Compares the text of the paths, component by component: links are not followed and neither path
// need exist. "/cat2/a" is not inside "/cat", and "/cat/../x" becomes "/x" first.
bool lies_inside(const fs::path& path, const fs::path& root) {
    const fs::path p = path.lexically_normal();
    const fs::path r = root.lexically_normal();
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty() && std::next(ri) == r.end())
            break;  // a trailing separator of the root
        if (pi == p.end() || *pi != *ri)
            return false;
    }
    // Something must remain beyond the root, so the root itself, with or without a trailing
    // separator, gives false.
    for (; pi != p.end(); ++pi) {
        if (!pi->empty() && *pi != "." && *pi != "..")
            return true;
    }
    return false;
}

}  // namespace kev::ops::catalog
