#include "ops/layouts/page_stamps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "ops/layouts/album_pages.h"
#include "ops/layouts/export_record.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

constexpr const char* PAGES_KEY = "pages";
constexpr const char* CLOCK_FILE = ".clock";
// How long the stamping waits for the file system's clock to pass the pages' times (a tick is
// milliseconds on most file systems, a second or two on a few), and how often it looks.
constexpr auto CLOCK_WAIT = std::chrono::milliseconds(2500);
constexpr auto CLOCK_POLL = std::chrono::milliseconds(1);

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool is_page_name(const fs::path& p) {
    const std::string ext = text::ascii_lower(p.extension().string());
    return ext == ".jpg" || ext == ".jpeg";
}

// The file system's clock now, as it stamps a file made in dir.
std::optional<std::int64_t> clock_now(const fs::path& dir) {
    const fs::path probe = dir / CLOCK_FILE;
    ::unlink(probe.c_str());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    const bool got = ::fstat(fd, &st) == 0;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!got)
        return std::nullopt;
    return nanoseconds(st.st_ctim);
}

}  // namespace

std::optional<PageStamp> stamp_of(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return PageStamp{static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino),
                     nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

PageStamps whole_page_stamps(const fs::path& to_print, const std::vector<fs::path>& files,
                             const fs::path& clock_dir) {
    std::vector<fs::path> pages;
    std::vector<PageStamp> before;
    std::int64_t newest = 0;
    for (const auto& rel : files) {
        const fs::path page = (to_print / rel).lexically_normal();
        auto stamp = is_page_name(rel) ? stamp_of(page) : std::nullopt;
        if (!stamp)
            continue;
        pages.push_back(page);
        before.push_back(*stamp);
        newest = std::max(newest, stamp->ctime_ns);
    }
    const auto bad = unreadable_pages(pages);
    // Until the clock has moved on, a write would leave a page's times as they are; from
    // then on every write shows. The pages are stamped again after that moment.
    auto now = clock_now(clock_dir);
    const auto give_up = std::chrono::steady_clock::now() + CLOCK_WAIT;
    while (now && *now <= newest && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(CLOCK_POLL);
        now = clock_now(clock_dir);
    }
    PageStamps out;
    if (!now)
        return out;
    for (std::size_t i = 0, b = 0; i < pages.size(); ++i) {
        if (b < bad.size() && bad[b] == pages[i]) {
            ++b;
            continue;
        }
        if (before[i].ctime_ns < *now && stamp_of(pages[i]) == before[i])
            out.emplace(pages[i], before[i]);
    }
    return out;
}

std::string record_with_pages(std::string_view record, const fs::path& to_print,
                              const PageStamps& stamps) {
    auto doc = kev::json::parse(record);
    if (!doc || !doc->is_object())
        return std::string(record);
    nlohmann::json pages = nlohmann::json::object();
    for (const auto& [page, s] : stamps) {
        const std::string rel =
            page.lexically_relative(to_print.lexically_normal()).generic_string();
        // A name that is no UTF-8 has no key that reads back as itself: such a page is decoded.
        if (rel.empty() || !kev::json::is_valid_utf8(rel))
            continue;
        pages[rel] = {{"size", s.size},
                      {"inode", s.inode},
                      {"mtime_ns", s.mtime_ns},
                      {"ctime_ns", s.ctime_ns}};
    }
    (*doc)[PAGES_KEY] = std::move(pages);
    return kev::json::dump_compact(*doc);
}

PageStamps read_page_stamps(const fs::path& to_print) {
    PageStamps out;
    const auto pages = read_record_section(to_print, PAGES_KEY);
    if (!pages)
        return out;
    const auto number = [](const nlohmann::json& mark, const char* key) -> const nlohmann::json* {
        const auto it = mark.find(key);
        return it != mark.end() && it->is_number_integer() ? &*it : nullptr;
    };
    for (const auto& [rel, mark] : pages->items()) {
        if (!mark.is_object())
            continue;
        const auto* size = number(mark, "size");
        const auto* inode = number(mark, "inode");
        const auto* mtime = number(mark, "mtime_ns");
        const auto* ctime = number(mark, "ctime_ns");
        if (!size || !inode || !mtime || !ctime)
            continue;
        out.emplace((to_print / rel).lexically_normal(),
                    PageStamp{size->get<std::uint64_t>(), inode->get<std::uint64_t>(),
                              mtime->get<std::int64_t>(), ctime->get<std::int64_t>()});
    }
    return out;
}

}  // namespace kev::ops::layouts
