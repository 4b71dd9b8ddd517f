/*
 * Writes and reads JSON lines noting the files put into album/jpg, and matches files on disk
 * against them by size and SHA-256. Both writers format through line_of and both readers parse
 * through entry_of, so the form of a line is settled in those two. PlacedFiles loads an order's
 * two records once, when it is built, and does not see lines appended afterwards; the files
 * themselves are looked at on each question. A failure to read or write is not reported: it shows
 * as less being known.
 */
#include "ops/files/placement_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "ops/engine/journal_file.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::files {

using nlohmann::json;

namespace {

// All four fields must be there with the right type, or the line counts as unreadable; a size of
// -1, 12.5 or "12" is refused. Other fields are ignored.
std::optional<PlacementEntry> entry_of(std::string_view line) {
    auto v = kev::json::parse(line);
    if (!v || !v->is_object()) {
        return std::nullopt;
    }
    const auto id = v->find("id");
    const auto name = v->find("name");
    const auto sha = v->find("sha256");
    const auto size = v->find("size");
    if (id == v->end() || !id->is_string() || name == v->end() || !name->is_string() ||
        sha == v->end() || !sha->is_string() || size == v->end() || !size->is_number_unsigned()) {
        return std::nullopt;
    }
    return PlacementEntry{
        id->get<std::string>(),
        {name->get<std::string>(), size->get<std::uint64_t>(), sha->get<std::string>()}};
}

// A line that does not read may be a cut one with a whole line glued behind it: the last
// start of an object that reads to the line's end is that line.
std::optional<PlacementEntry> recovered_entry(std::string_view line) {
    // Searches from the end: in {"id":"7","na{"id":"8",...} the last start reads whole and gives
    // entry 8. A start at 0 is the line entry_of has already refused, and stepping back from it
    // would wrap around, so the loop stops there.
    for (std::size_t at = line.rfind("{\"id\""); at != std::string_view::npos && at > 0;
         at = line.rfind("{\"id\"", at - 1)) {
        if (auto e = entry_of(line.substr(at))) {
            return e;
        }
    }
    return std::nullopt;
}

// The JSON library sorts an object's keys, which puts "id" first; recovered_entry depends on that
// to find where a line begins.
std::string line_of(const std::string& key, const PlacedResult& p) {
    return kev::json::dump_compact(
               json{{"id", key}, {"name", p.name}, {"sha256", p.sha256}, {"size", p.size}}) +
           "\n";
}

// Every readable line of a record, and the text of each line that does not read whole.
std::vector<PlacementEntry> read_record(const std::filesystem::path& file, std::string* unread) {
    std::vector<PlacementEntry> out;
    // O_NONBLOCK keeps the open from hanging on a named pipe with no writer, and O_NOFOLLOW makes
    // it fail on a link.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return out;
    }
    struct stat st {};
    // A folder can be opened for reading too, so the type is checked after the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return out;
    }
    ::close(fd);
    const auto text = fileio::read_file(file);
    if (!text) {
        return out;
    }
    const std::string_view all(*text);
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos) {
            end = all.size();
        }
        const auto line = all.substr(start, end - start);
        start = end + 1;
        if (auto e = entry_of(line)) {
            out.push_back(std::move(*e));
            continue;
        }
        // Kept even when an entry is recovered from the line below, because the cut part in front
        // may hold a name of its own that ai_name can find.
        if (unread != nullptr) {
            unread->append(line).push_back('\n');
        }
        if (auto glued = recovered_entry(line)) {
            out.push_back(std::move(*glued));
        }
    }
    return out;
}

}  // namespace

// The frame folder must come without a trailing slash: the parent of "album/jpg" is "album", but
// that of "album/jpg/" is "album/jpg".
std::filesystem::path retouch_placement_record_of(const std::filesystem::path& frame_folder) {
    return frame_folder.parent_path() / RETOUCH_PLACED_RECORD_NAME;
}

std::filesystem::path ai_placement_record_of(const std::filesystem::path& frame_folder) {
    return frame_folder.parent_path() / AI_PLACED_NAME;
}

std::vector<PlacementEntry> read_placement_record(const std::filesystem::path& file) {
    return read_record(file, nullptr);
}

void append_placed_line(const std::filesystem::path& file, const std::string& id,
                        const PlacedResult& result) {
    const int fd = open_journal_for_append(file);
    if (fd < 0) {
        return;
    }
    // Flushed only after a whole write; a partial one may leave a cut line, which the readers
    // refuse.
    if (fileio::write_all(fd, line_of(id, result))) {
        (void)::fsync(fd);
    }
    ::close(fd);
}

std::map<std::string, PlacedResult> read_placed_lines(const std::filesystem::path& file) {
    std::map<std::string, PlacedResult> out;
    const auto text = read_journal(file);
    if (!text) {
        return out;
    }
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) {
            end = text->size();  // a line cut by a kill does not parse and is skipped
        }
        auto e = entry_of(std::string_view(*text).substr(start, end - start));
        start = end + 1;
        if (e) {
            // Assigned rather than inserted, so that a later line of the same id replaces the
            // earlier one.
            out[e->key] = std::move(e->placed);
        }
    }
    return out;
}

bool holds_placed_result(const std::filesystem::path& file, const PlacedResult& result) {
    struct stat st {};
    // lstat looks at the name itself, so a link to the right bytes does not count. Comparing sizes
    // first spares reading and hashing a file that can't match.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != result.size) {
        return false;
    }
    const auto bytes = fileio::read_file(file);
    return bytes && digest::sha256_hex(*bytes) == result.sha256;
}

void append_placement_line(const std::filesystem::path& file, const std::string& key,
                           const PlacedResult& placed) {
    // Opened for reading as well, since the last byte is read back below; O_APPEND still sends the
    // write to the end.
    constexpr int flags = O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(file.c_str(), flags, 0644);
    if (fd < 0 && errno == ELOOP && ::unlink(file.c_str()) == 0) {
        // A link planted in the note's place is dropped, never followed: the note begins anew.
        fd = ::open(file.c_str(), flags | O_EXCL, 0644);
    }
    if (fd < 0) {
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    std::string text = line_of(key, placed);
    // Starts as a newline so that an empty file, or a last byte that can't be read, adds no blank
    // line.
    char last = '\n';
    // After a record ending in {"id":"7","na the new text begins with a newline, so the stub keeps
    // its own line and this entry reads whole.
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
        text.insert(text.begin(), '\n');
    }
    if (fileio::write_all(fd, text)) {
        (void)::fsync(fd);
    }
    ::close(fd);
}

PlacedFiles::PlacedFiles(const std::filesystem::path& frame_folder) : frame_folder_(frame_folder) {
    for (auto& e : read_placement_record(retouch_placement_record_of(frame_folder))) {
        // Noted before the next statement moves the entry's strings away.
        digests_by_size_[e.placed.size].insert(e.placed.sha256);
        // One name can have several results, from repeated retouches, so each is kept rather than
        // the latest alone.
        results_by_name_.emplace(e.placed.name, std::move(e.placed));
    }
    // Lines that do not read are gathered in ai_note_, which lets ai_name find names that gave no
    // entry.
    for (const auto& e : read_record(ai_placement_record_of(frame_folder), &ai_note_)) {
        digests_by_size_[e.placed.size].insert(e.placed.sha256);
        ai_names_.insert(e.placed.name);
    }
}

bool PlacedFiles::ai_name(const std::string& name) const {
    // The name is sought with its JSON quotes, so 5.jpg is not found inside "15.jpg", while a line
    // cut after {"id":"5.jpg" still answers for it.
    return ai_names_.count(name) > 0 ||
           (!ai_note_.empty() && ai_note_.find(kev::json::quote(name)) != std::string::npos);
}

bool PlacedFiles::holds_placed(const std::filesystem::path& file) const {
    if (digests_by_size_.empty()) {
        return false;
    }
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // The size picks the digests to compare with, and a file whose size no record has is left
    // unread.
    const auto found = digests_by_size_.find(static_cast<std::uint64_t>(st.st_size));
    if (found == digests_by_size_.end()) {
        return false;
    }
    const auto bytes = fileio::read_file(file);
    return bytes && found->second.count(digest::sha256_hex(*bytes)) > 0;
}

bool PlacedFiles::result_stands(const std::string& name) const {
    // The name selects recorded results, not files: a result renamed on disk is still found by its
    // bytes.
    const auto [first, last] = results_by_name_.equal_range(name);
    if (first == last) {
        return false;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(frame_folder_, ec);
    // Looks at the folder's own entries, not below them. An error in listing ends the search, and
    // the answer is then false, the same as for no match.
    for (const auto end = std::filesystem::directory_iterator(); !ec && it != end;
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        for (auto r = first; r != last; ++r) {
            // Sizes are compared here first, so the fuller check, which reads the file, runs just
            // for a likely match.
            if (r->second.size == static_cast<std::uint64_t>(st.st_size) &&
                holds_placed_result(it->path(), r->second)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace kev::ops::files
