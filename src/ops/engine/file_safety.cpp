/*
 * Moves frames and results so that whatever already stands at the target survives, and judges
 * whether bytes or files are fit to use. Both movers, set_aside and move_into_reserve, first check
 * the folders below the one shared by source and target, then go through move_no_replace, which
 * refuses a taken name in the system call itself. A free name found beforehand is therefore only a
 * hint: losing it to another file shows up as a failed move. Failures come back as text, and no
 * state is kept between calls.
 */
#include "ops/engine/file_safety.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "ops/engine/jpeg_check.h"
#include "ops/engine/path_text.h"
#include "util/file_io.h"
#include "util/real_folder.h"

namespace kev::ops {

namespace {

std::string sys_text(int err) {
    return fileio::os_error_text(err);
}

// The part of the path a move from `file` into `to_dir` shares: the folder both lie in.
std::filesystem::path shared_folder(const std::filesystem::path& file,
                                    const std::filesystem::path& to_dir) {
    std::filesystem::path shared;
    // Compares whole components, not characters: a/jpg/X.jpg and a/jpg.bak share only a, since jpg
    // and jpg.bak differ.
    for (auto a = file.begin(), b = to_dir.begin();
         a != file.end() && b != to_dir.end() && *a == *b; ++a, ++b)
        shared /= *a;
    return shared;
}

// The folders a move from `file` into `to_dir` writes into: those below the shared folder,
// each of which must be a real folder.
std::optional<std::string> move_leaves_order(const std::filesystem::path& file,
                                             const std::filesystem::path& to_dir) {
    return fileio::not_a_real_folder(shared_folder(file, to_dir), to_dir);
}

}  // namespace

// lstat looks at the entry itself, so a link to a plain file does not count as regular.
bool is_regular(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Also true for a link whose target is gone, because its name is taken all the same.
bool exists_any(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

Status move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return ok_status();
    }
    // Only these two codes lead on to the hard link; a taken name or any other cause ends the move
    // here.
    if (errno != EINVAL && errno != ENOSYS) {
        return fail(sys_text(errno));
    }
#endif
    // A file system without the flag: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return fail(sys_text(errno));
    }
    if (::unlink(from.c_str()) != 0) {
        // Kept because the second unlink may overwrite errno. That unlink takes back the new name,
        // so that a failed move leaves the file under its old one.
        const int err = errno;
        ::unlink(to.c_str());
        return fail(sys_text(err));
    }
    return ok_status();
}

std::filesystem::path reserve_folder_of(const std::filesystem::path& frame_folder) {
    auto folder = frame_folder;
    // A path ending in a slash has an empty last component: a/jpg/ becomes a/jpg here, which gives
    // a/jpg.bak beside the folder and not a name inside it.
    if (!folder.empty() && !folder.has_filename()) {
        folder = folder.parent_path();
    }
    const std::string last = folder.has_filename() ? path_text(folder.filename()) : "jpg";
    return folder.parent_path() / (last + ".bak");
}

Status check_result_bytes(std::string_view bytes) {
    if (bytes.empty()) {
        return fail("сервер прислал пустой файл");
    }
    if (bytes.size() > RESULT_MAX_BYTES) {
        return fail("сервер прислал слишком большой файл");
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // The length test comes first so that the bytes looked at exist: the JPEG start marker FF D8,
    // then the FF that opens the next marker.
    if (bytes.size() < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) {
        return fail("сервер прислал не JPEG");
    }
    return check_jpeg_decodes(bytes);
}

std::optional<std::string> frame_unreadable_text(const std::filesystem::path& path) {
    // Opening the file is the whole test: none of its content is read here, and the descriptor is
    // closed at once.
    auto opened = fileio::open_regular_for_reading(path);
    if (!opened) {
        const int err = opened.error();
        if (err == fileio::NOT_REGULAR_FILE) {
            return std::string(fileio::NOT_REGULAR_FILE_TEXT);
        }
        if (err == EISDIR) {
            return std::string("на месте файла папка");
        }
        return fileio::os_error_text(err);
    }
    ::close(*opened);
    return std::nullopt;
}

namespace {

// The longest prefix of s of at most max bytes that ends at a character boundary.
std::string utf8_prefix(const std::string& s, std::size_t max) {
    if (s.size() <= max) {
        return s;
    }
    std::size_t n = max;
    // s[n] is the first byte cut off. While it is a continuation byte (10xxxxxx) the cut would
    // split a character, so it moves back: "жж" is 4 bytes, and with max 3 the cut goes from 3 to
    // 2 and keeps one whole letter.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) {
        --n;
    }
    return s.substr(0, n);
}

constexpr std::size_t NAME_MAX_BYTES = 255;
constexpr int SET_ASIDE_ATTEMPTS = 16;

}  // namespace

std::string free_name_beside(const std::filesystem::path& folder, const std::string& name,
                             const std::string& tag, const std::string& ext) {
    const auto dot = name.rfind('.');
    // A leading dot starts a hidden file's name, not an extension, so such a name is all stem.
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    for (unsigned n = 1;; ++n) {
        const std::string number = n == 1 ? std::string() : fmt::format(" ({})", n);
        // The tail is measured first and the stem gets what is left: a 21-byte tail leaves the
        // stem 234 of the 255 bytes.
        const std::string tail = number + tag + ext;
        const std::string candidate =
            utf8_prefix(stem, NAME_MAX_BYTES > tail.size() ? NAME_MAX_BYTES - tail.size() : 0) +
            tail;
        // With an empty tag the first candidate could be the original name itself, so the search
        // then starts at " (2)". The name is free only at this moment; the caller's move must
        // still refuse to replace.
        if ((n > 1 || !tag.empty()) && !exists_any(folder / candidate)) {
            return candidate;
        }
    }
}

std::filesystem::path replaced_folder_of(const std::filesystem::path& frame_folder) {
    const auto reserve = reserve_folder_of(frame_folder);
    auto name = reserve.filename().native();
    // reserve_folder_of always ends the name in these four bytes, so the cut cannot run short:
    // jpg.bak becomes jpg, then jpg.replaced.
    name.resize(name.size() - 4);  // ".bak"
    return reserve.parent_path() / (name + ".replaced");
}

std::string album_place(const std::filesystem::path& folder, const std::string& name) {
    return fmt::format("{}\\{}", path_text(folder.filename()), name);
}

Result<std::string> set_aside(const std::filesystem::path& file,
                              const std::filesystem::path& to_dir, const std::string& tag) {
    // Checked before any folder is made, so that nothing is created through a place that is not a
    // real folder.
    if (auto bad = move_leaves_order(file, to_dir)) {
        return fail(std::move(*bad));
    }
    // Made only below the folder the file is in with them: one renamed meanwhile, the order's
    // own say, is not made again at its old path.
    const std::error_code ec = fileio::make_dirs_below(shared_folder(file, to_dir), to_dir);
    if (ec) {
        return fail(fmt::format("не создать {}: {}", path_text(to_dir), fileio::os_error_text(ec)));
    }
    const std::string name = path_text(file.filename());
    const auto dot = name.rfind('.');
    const std::string ext =
        (dot == std::string::npos || dot == 0) ? std::string() : name.substr(dot);
    // Each round looks for a free name anew, since another file may take the chosen one before the
    // move. The limit keeps constant collisions from looping forever.
    for (int attempt = 0; attempt < SET_ASIDE_ATTEMPTS; ++attempt) {
        const std::string to_name = free_name_beside(to_dir, name, tag, ext);
        auto moved = move_no_replace(file, to_dir / to_name);
        if (moved) {
            return album_place(to_dir, to_name);
        }
        // Only a name taken meanwhile is worth another look.
        if (!exists_any(file) || !exists_any(to_dir / to_name)) {
            return fail(moved.error().top());
        }
    }
    return fail("нет свободного имени");
}

Status move_into_reserve(const std::filesystem::path& frame,
                         const std::filesystem::path& reserve_copy) {
    if (auto bad = move_leaves_order(frame, reserve_copy.parent_path())) {
        return fail(std::move(*bad));
    }
    auto moved = move_no_replace(frame, reserve_copy);
    // A failed move is forgiven only when the reserve already holds the same bytes; otherwise its
    // error is returned and both files stay.
    if (moved || !same_file_bytes(frame, reserve_copy)) {
        return moved;
    }
    if (::unlink(frame.c_str()) != 0) {
        return fail(sys_text(errno));
    }
    return ok_status();
}

bool same_file_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {};
    struct stat sb {};
    // Links and differing sizes are ruled out before either file is read, which spares loading
    // large pictures that cannot match.
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0 || !S_ISREG(sa.st_mode) ||
        !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) {
        return false;
    }
    const auto ta = fileio::read_file(a);
    const auto tb = fileio::read_file(b);
    // A file that cannot be read counts as different, so a caller never removes a frame on an
    // unproven match.
    return ta && tb && *ta == *tb;
}

}  // namespace kev::ops
