/*
 * Lists an album's JPEG pages in page order, picks out those that do not decode to the end, and
 * gathers the refusal text for albums with a wrong page count. The page list goes through
 * unreadable_pages, and both lists go to PageCountCheck::add, whose subtraction relies on the bad
 * pages being a subset of the album's pages. A page with an unchanged stamp skips the decode; the
 * rest are shared among a few threads.
 */
#include "ops/layouts/album_pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "ops/engine/jpeg_check.h"
#include "ops/layouts/order_albums.h"
#include "ops/layouts/page_order.h"
#include "ops/layouts/payload.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// How many pages are decoded at once, this thread included.
constexpr std::size_t PAGE_CHECK_THREADS = 4;

// lstat does not follow links, so a symbolic link shows up as a link and fails S_ISREG; stat would
// report its target.
bool plain_file(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<fs::path> album_pages(const fs::path& album_dir) {
    auto pages = pages_in_order(album_dir, collect_files_with_ext(album_dir, {"jpg", "jpeg"}));
    std::erase_if(pages, [](const fs::path& p) { return !plain_file(p); });
    return pages;
}

bool page_decodes_whole(const fs::path& page) {
    const auto bytes = fileio::read_file(page);
    return bytes && check_jpeg_decodes(*bytes);
}

std::vector<fs::path> unreadable_pages(const std::vector<fs::path>& pages,
                                       const PageStamps& checked, const PageCheck& decodes) {
    // One char per page rather than vector<bool>: threads write neighbouring elements at the same
    // time, and packed bits would make those writes race.
    std::vector<char> whole(pages.size(), 0);
    std::vector<std::size_t> to_decode;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto made = checked.find(pages[i].lexically_normal());
        if (made != checked.end() && stamp_of(pages[i]) == made->second)
            whole[i] = 1;
        else
            to_decode.push_back(i);
    }
    // Decoding is most of a kit's time: a few pages at once, each thread taking the next.
    std::atomic<std::size_t> next{0};
    const auto check = [&] {
        for (std::size_t k = next++; k < to_decode.size(); k = next++)
            whole[to_decode[k]] = decodes(pages[to_decode[k]]) ? 1 : 0;
    };
    {
        // This thread decodes too, so 2 pages to decode need at most 1 helper and a single page
        // needs none. hardware_concurrency may return 0, and then this thread does all the work.
        const std::size_t helpers =
            std::min<std::size_t>({PAGE_CHECK_THREADS - 1, std::thread::hardware_concurrency(),
                                   to_decode.size() > 1 ? to_decode.size() - 1 : 0});
        // The jthreads join at the end of this block, so whole is complete before it is read
        // below.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < helpers; ++t)
            threads.emplace_back(check);
        check();
    }
    std::vector<fs::path> bad;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!whole[i])
            bad.push_back(pages[i]);
    }
    return bad;
}

void PageCountCheck::add(const std::string& folder, const MountFields& f,
                         const std::vector<fs::path>& pages, const std::vector<fs::path>& bad) {
    const std::uint64_t have = pages.size() - bad.size();
    const auto expected = expected_pages(f);
    if (bad.empty() && have > 0 && (!expected || have == *expected))
        return;
    // Stays set once one album has too many pages, because refusal() puts a single heading over
    // all the lines.
    more_ = more_ || (expected && have > *expected);
    std::string names;
    for (const auto& p : bad)
        names += (names.empty() ? "" : ", ") + text::utf8_lossy(p.filename().string());
    // Without a count of the order's, the album's own files are what it should have.
    const auto of =
        expected ? expected
                 : (pages.empty() ? std::nullopt : std::optional<std::uint64_t>(pages.size()));
    lines_ += short_album_line(folder, f, have, of, names) + "\n";
}

std::string PageCountCheck::refusal() const {
    if (lines_.empty())
        return {};
    return (more_ ? "число страниц не совпадает с заказом:\n" : "не хватает страниц:\n") + lines_;
}

}  // namespace kev::ops::layouts
