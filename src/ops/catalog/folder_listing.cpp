#include "ops/catalog/folder_listing.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#endif

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace {

void sort_by_name(std::vector<ListedEntry>& out) {
    std::sort(out.begin(), out.end(), [](const ListedEntry& a, const ListedEntry& b) {
        return a.path.filename().native() < b.path.filename().native();
    });
}

#if defined(__linux__)
// A temporary file of a killed run, found in the open folder while listing it: removed when it
// is a regular file dated before the listing began.
void remove_left_over(int fd, const char* name, const struct timespec& listed_at) {
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return;
    const bool older =
        st.st_mtim.tv_sec < listed_at.tv_sec ||
        (st.st_mtim.tv_sec == listed_at.tv_sec && st.st_mtim.tv_nsec < listed_at.tv_nsec);
    if (older)
        (void)::unlinkat(fd, name, 0);  // one that stays is still passed over
}

// Each entry of the open folder but "." and ".." and the temporary files, with its type; a file
// system that gives no types in its listing is asked, links unfollowed. False when the listing
// breaks off.
template <typename Visit>
bool read_entries(int fd, Visit&& visit) {
    struct timespec listed_at {};
    ::clock_gettime(CLOCK_REALTIME, &listed_at);
    alignas(8) char buf[16384];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(buf + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            if (fileio::is_temporary_name(name)) {
                remove_left_over(fd, name, listed_at);
                continue;
            }
            unsigned char type = d->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
            }
            visit(name, type == DT_REG, type == DT_DIR);
        }
    }
}

// The folder read straight from its descriptor: an open, the reads of the listing and a
// close, where the standard listing adds two more calls and the push a status call before it.
// On a catalog of 30,000 teacher folders that was a third of the push.
std::optional<std::vector<ListedEntry>> list_folder(const fs::path& folder, bool follow_link) {
    const auto handle =
        follow_link ? fileio::FolderHandle::open(folder) : fileio::FolderHandle::open_plain(folder);
    if (!handle)
        return std::nullopt;
    std::vector<ListedEntry> out;
    const bool ok = read_entries(handle->descriptor(), [&](const char* name, bool file, bool dir) {
        out.push_back(ListedEntry{folder / name, file, dir});
    });
    if (!ok)
        return std::nullopt;
    sort_by_name(out);
    return out;
}
#else
std::optional<std::vector<ListedEntry>> list_folder(const fs::path& folder, bool follow_link) {
    std::error_code ec;
    if (!follow_link) {
        const auto st = fs::symlink_status(folder, ec);
        if (ec || !fs::is_directory(st))
            return std::nullopt;
    }
    fs::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    std::vector<ListedEntry> out;
    const auto listed_at = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::nullopt;
        if (fileio::is_temporary_name(it->path().filename().string())) {
            std::error_code old_ec;
            if (it->is_regular_file(old_ec) && !it->is_symlink(old_ec) &&
                it->last_write_time(old_ec) < listed_at && !old_ec)
                fs::remove(it->path(), old_ec);
            continue;
        }
        // The listing's own type where it has one; a link is never followed.
        std::error_code type_ec;
        ListedEntry entry{it->path()};
        if (!it->is_symlink(type_ec) && !type_ec) {
            entry.plain_file = it->is_regular_file(type_ec) && !type_ec;
            entry.plain_folder = !entry.plain_file && it->is_directory(type_ec) && !type_ec;
        }
        out.push_back(std::move(entry));
    }
    if (ec)
        return std::nullopt;
    sort_by_name(out);
    return out;
}
#endif

}  // namespace

std::vector<ListedEntry> listed_entries(const fs::path& folder) {
    auto listed = list_folder(folder, true);
    return listed ? std::move(*listed) : std::vector<ListedEntry>{};
}

std::optional<std::vector<ListedEntry>> plain_folder_entries(const fs::path& folder) {
    return list_folder(folder, false);
}

namespace {

bool name_before(const FolderNames::Entry& e, std::string_view name) {
    return std::string_view(e.name) < name;
}

}  // namespace

const FolderNames::Entry* FolderNames::find(std::string_view name) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), name, name_before);
    return it != entries.end() && it->name == name ? &*it : nullptr;
}

void FolderNames::add_file(std::string name) {
    auto it = std::lower_bound(entries.begin(), entries.end(), name, name_before);
    if (it != entries.end() && it->name == name) {
        *it = Entry{std::move(name), true, false};
        return;
    }
    entries.insert(it, Entry{std::move(name), true, false});
}

std::optional<FolderNames> folder_names(const fileio::FolderHandle& folder) {
#if defined(__linux__)
    FolderNames out;
    const bool ok = read_entries(folder.descriptor(), [&](const char* name, bool file, bool dir) {
        out.entries.push_back(FolderNames::Entry{name, file, dir});
    });
    if (!ok)
        return std::nullopt;
    std::sort(
        out.entries.begin(), out.entries.end(),
        [](const FolderNames::Entry& a, const FolderNames::Entry& b) { return a.name < b.name; });
    return out;
#else
    (void)folder;
    return std::nullopt;  // the callers then ask for each file
#endif
}

}  // namespace kev::ops::catalog
