// Name rules of the catalog folders: titles into folder names, comparison forms, names that
// carry service ids, and the one check every name passes before it touches the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kev::ops::catalog {

// The file in the catalog root that one catalog operation at a time holds locked.
inline constexpr const char* CATALOG_LOCK_FILE = "catalog.lock";

// The folder in the catalog root that holds the files a duplicate rule took out of the teacher
// folders, each under the path it had below the root: the studio's work is moved, not
// destroyed. Never read as a city, school, teacher or photo.
inline constexpr const char* SET_ASIDE_FOLDER = "_отложенные_дубли";

// Whether a name is the set-aside folder's, as a file system that ignores case and trailing
// dots and blanks would take it (the studio's may).
bool is_set_aside_name(std::string_view name);

// A pair (first id, second id): (city, school) for school folders, (school, teacher) for
// teacher folders; nothing for city folders.
using FolderIds = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

struct TitleWithIds {
    std::string title;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    bool operator==(const TitleWithIds&) const = default;
};

// The folder name for a title: the nine characters " * / : < > ? \ | removed, white space
// runs made one space, trailing dots and spaces cut; "bez_imeni" when nothing is left.
std::string sanitize_folder_name(std::string_view title);

// The comparison form: white-space runs made one space (ends trimmed), full lower case.
std::string normalize_name(std::string_view text);

// The pieces of the text between runs of Unicode white space, empty pieces dropped.
std::vector<std::string> white_space_words(std::string_view text);

// "Title_12_340" → (Title, 12, 340); nothing unless the last two "_" pieces are ids.
std::optional<TitleWithIds> parse_title_with_ids(std::string_view name);

// The last component of a path as text (invalid UTF-8 replaced); empty for a root or "..".
std::string file_name_text(const std::filesystem::path& path);

// The first subfolder of parent (in name byte order) whose name ends in the two ids, or, when
// by_title is set, whose name equals the sanitised title up to case and spacing; failing both,
// the subfolder named exactly the title, when the name rules would change it. The push sends a
// folder's own name as its title
// ("Петров П.П.", "Иванова  Мария"), which the sanitised title would not find again: a new
// twin folder would be made for it. A folder named like one of the catalog's own files is never
// the answer.
std::optional<std::filesystem::path> find_child_dir(const std::filesystem::path& parent,
                                                    const FolderIds& ids, std::string_view title,
                                                    bool by_title);

// find_child_dir over one listing of parent, kept up to date by the caller as folders are made,
// renamed or removed: a pull asks for hundreds of thousands of folders by name.
class ChildDirIndex {
  public:
    explicit ChildDirIndex(const std::filesystem::path& parent);
    // What find_child_dir(parent, ids, title, by_title) would answer now.
    std::optional<std::filesystem::path> find(const FolderIds& ids, std::string_view title,
                                              bool by_title) const;
    // A folder that now exists in parent under this name / no longer exists under it.
    void add(const std::filesystem::path& dir);
    void remove(const std::filesystem::path& dir);
    const std::filesystem::path& parent() const { return parent_; }

  private:
    using Names = std::set<std::string>;  // native names, in byte order
    std::filesystem::path parent_;
    bool listed_ = false;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Names> by_ids_;
    std::unordered_map<std::string, Names> by_name_;  // by normal form
};

// The check for a single name taken from a file or the service before it is used on disk:
// nothing for an empty name, ".", "..", one holding "/", "\" or NUL, or one of the catalog's
// own file names (catalog.json, catalog_journal.json, their ".tmp" names, the lock file and the
// set-aside folder, in any ASCII case, trailing dots and blanks ignored); otherwise the name cut to
// 255 bytes at a character boundary.
std::optional<std::string> safe_component(std::string_view name);

// sanitize_folder_name passed through safe_component ("bez_imeni" when that refuses it).
std::string disk_folder_name(std::string_view title);

// The title made a safe folder name, cut so that suffix always fits after it, then suffix.
std::string folder_name_with_suffix(std::string_view title, std::string_view suffix);

// The folder name "{title}_{first}_{second}" for a name from the service
// ("{fio}_{id_org}_{id_sotr}" for a teacher, "{title}_{id_city}_{id_org}" for a school): the title
// made a safe folder name and cut so that the ids always fit. find_child_dir finds it again by the
// ids alone, whatever became of the title.
std::string folder_name_with_ids(std::string_view title, std::uint64_t first, std::uint64_t second);

// The folder name "{title}_{id_city}" of a city whose plain folder name another city holds,
// cut in the same way. City folders are found again through the journal, by the city's id.
std::string city_folder_name_with_id(std::string_view title, std::uint64_t id_city);

// True when path is a folder (links followed); false when it is not or cannot be examined.
bool is_folder(const std::filesystem::path& path);

// True when the lexically normal form of path lies strictly inside the normal form of root.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace kev::ops::catalog
