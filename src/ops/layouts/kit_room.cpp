/*
 * Works out, after a failed write, whether lack of space explains it, and words the advice. The
 * new kit's need is estimated from file sizes rounded up to disk blocks, while the earlier kit is
 * measured by the blocks it really occupies. The shortfall between need and free space then
 * decides which text is returned and whether deleting the earlier kit is suggested.
 */
#include "ops/layouts/kit_room.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <set>

#include <fmt/format.h>

#include "ops/layouts/kit_pages.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MIB = KIB * 1024;
constexpr std::uint64_t GIB = MIB * 1024;

// "540 КиБ" (whole kibibytes, rounded up), "12.5 МиБ", "1.2 ГиБ".
std::string size_text(std::uint64_t bytes) {
    // Rounding up keeps a small shortfall from reading as zero: 1025 bytes give (1025 + 1023) /
    // 1024 = 2 КиБ.
    if (bytes < MIB)
        return fmt::format("{} КиБ", (bytes + KIB - 1) / KIB);
    if (bytes < GIB)
        return fmt::format("{:.1f} МиБ", static_cast<double>(bytes) / static_cast<double>(MIB));
    return fmt::format("{:.1f} ГиБ", static_cast<double>(bytes) / static_cast<double>(GIB));
}

std::optional<dev_t> device_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_dev;
}

}  // namespace

std::uint64_t bytes_on_disk(const std::vector<fs::path>& files) {
    std::uint64_t total = 0;
    for (const auto& f : files) {
        struct stat st {};
        // st_blocks counts 512-byte units whatever the file system's block size; a file that
        // cannot be read adds nothing.
        if (::lstat(f.c_str(), &st) == 0)
            total += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    return total;
}

std::vector<fs::path> kit_page_files(const fs::path& dir) {
    auto pages = kit_pages_below(dir, false);
    if (!pages)
        return {};
    for (auto& p : *pages)
        p = dir / p;
    return std::move(*pages);
}

std::optional<std::string> no_room_for_kit_text(const fs::path& at,
                                                const std::vector<fs::path>& new_pages,
                                                std::uint64_t written, const fs::path& kit) {
    struct statvfs vfs {};
    if (::statvfs(at.c_str(), &vfs) != 0 || vfs.f_frsize == 0)
        return std::nullopt;
    const std::uint64_t block = vfs.f_frsize;
    // Space the new kit already takes is added back, because `needed` covers the whole kit,
    // including what was written.
    const std::uint64_t free = std::uint64_t{vfs.f_bavail} * block + written;
    // Each page takes whole blocks of the disk it goes to.
    std::uint64_t needed = 0;
    for (const auto& p : new_pages) {
        std::error_code ec;
        const std::uint64_t size = fs::file_size(p, ec);
        // With 4096-byte blocks, a 5000-byte page counts as 2 blocks, 8192 bytes. A page whose
        // size cannot be read is left out, so the need may come out low.
        if (!ec)
            needed += (size + block - 1) / block * block;
    }
    if (free >= needed)
        return std::nullopt;
    // Cannot wrap below zero, since the return above has ruled out free >= needed.
    const std::uint64_t more = needed - free;

    // The earlier kit frees room here only when it lies on this disk.
    std::uint64_t earlier = 0;
    std::set<std::string> papers;
    const auto here = device_of(at);
    if (here && device_of(kit) == here) {
        const auto files = kit_page_files(kit);
        // The first part of the relative path is the paper folder; the set names it once however
        // many pages it holds.
        for (const auto& f : files)
            papers.insert((kit / *f.lexically_relative(kit).begin()).string());
        earlier = bytes_on_disk(files);
    }
    // Zero covers a kit on another disk as well as one with no pages found, so the text doesn't
    // mention an earlier kit.
    if (earlier == 0) {
        return fmt::format(
            "Комплекту нужно {}, а на диске свободно {}. Освободите ещё {} на диске с папкой {} "
            "и повторите «Подготовить к печати»",
            size_text(needed), size_text(free), size_text(more), at.string());
    }
    std::string example;
    // Short by 300 MiB, an earlier kit of 350 MiB is offered for removal, but one of 250 MiB is
    // not, as deleting it would still leave too little.
    if (earlier >= more) {
        std::string names;
        for (const auto& p : papers)
            names += (names.empty() ? "" : ", ") + p;
        example = fmt::format(" — например, удалите или перенесите прежний комплект ({} {}) —",
                              papers.size() == 1 ? "папку" : "папки", names);
    }
    return fmt::format(
        "Новый комплект ({}) записывается рядом с прежним ({}) и встаёт на его место, только "
        "когда записан целиком, — на диске нужно место для обоих, а свободно {}. Освободите ещё "
        "{} на диске с папкой {}{} и повторите «Подготовить к печати»",
        size_text(needed), size_text(earlier), size_text(free), size_text(more), at.string(),
        example);
}

}  // namespace kev::ops::layouts
