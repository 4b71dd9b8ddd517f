// The finishing tests' order: one album of six pages exported by the stand-in Scribus as real
// pictures, its kit and upload, and the full disks they meet (a small disk of its own where
// the test may mount one, else a limit on the size of the files it writes).
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files_test_support.h"
#include "ops/layouts/jpg_export.h"
#include "ops/layouts/layout_upload.h"
#include "ops/layouts/print_kit.h"
#include "ops/photos/fixtures.h"
#include "standin/finishing_routes.h"
#include "support/scoped_env.h"

namespace kev::ops::layouts::test {

namespace fs = std::filesystem;
using ops::test::read_bytes;
using ops::test::run_op;
using ops::test::Sent;
using ops::test::write_bytes;

inline constexpr const char* ALBUM_FOLDER = "11А_7_21";

// Every file below dir (links as "-> target"), by its path relative to dir.
inline std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(dir))
        return out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = it->path().lexically_relative(dir).string();
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            out[rel] = read_bytes(it->path());
    }
    return out;
}

// A folder on a small file system of its own: a tmpfs, where this process may mount one.
class SmallDisk {
  public:
    SmallDisk(fs::path at, std::size_t bytes) : at_(std::move(at)) {
        fs::create_directories(at_);
        const std::string size = fmt::format("size={}", bytes);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Fills the disk until about `room` bytes are left.
    void leave_room(std::uintmax_t room) {
        struct statvfs vfs {};
        ASSERT_EQ(::statvfs(at_.c_str(), &vfs), 0);
        const std::uintmax_t free = static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
        ASSERT_GT(free, room);
        write_bytes(filler(), std::string(free - room, 'x'));
    }
    void make_room() { fs::remove(filler()); }

  private:
    fs::path filler() const { return at_ / ".filler"; }
    fs::path at_;
    bool mounted_ = false;
};

// Where no small disk can be mounted: while it lives, a file written by this process (or a
// child) cannot grow past `bytes`, and the write that would fails as one on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = before_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        ::signal(SIGXFSZ, SIG_DFL);
    }

  private:
    struct rlimit before_ {};
};

// An order with one album of six pages, exported by the stand-in Scribus as real pictures.
class Finishing : public ops::test::ServiceFixture {
  protected:
    void SetUp() override {
        standin::install_standin_scribus(base.path() / "bin");
        env.set("PATH", (base.path() / "bin").string() + ":" + ::getenv("PATH"));
        env.set("KEV_STANDIN_PAGE_SECONDS", "0");
        album = fs::absolute(order / "album");
        disk.emplace(album, 4 * 1024 * 1024);
        picture("v1", 1);
        standin::serve_export_script(services.site, "# the stand-in renders without it\n");
        standin::accept_finished_layouts(services.primary, ALBUM);
    }
    // The picture the stand-in's pages show from now on.
    void picture(const std::string& name, std::uint32_t seed) {
        const fs::path p = base.path() / (name + ".jpg");
        write_bytes(p, photos::test::jpeg_of(photos::test::make_noise(120, 120, 3, seed)));
        env.set("KEV_STANDIN_JPEG", p.string());
    }
    void layout(int pages) {
        write_bytes(album / "albumlayouts" / (std::string(ALBUM_FOLDER) + ".sla"),
                    standin::standin_layout(pages, {"../fiolist/11А/a.jpg"}));
    }
    void mount(int pages) {
        write_bytes(album / "fiolist" / "11А" / "a.jpg", "photo");
        write_bytes(album / "fiolist" / "11А" / "mount.json", nlohmann::json{{"name_album", "11А"},
                                                                             {"paper", "глянец"},
                                                                             {"pages", pages},
                                                                             {"user_id", 7},
                                                                             {"id_album", 21}}
                                                                  .dump());
    }
    Sent run_export() {
        return run_op(
            [&](const OpSender& s) { export_layouts_to_jpg(*client, order, base.path(), s); });
    }
    Sent run_kit() {
        return run_op([&](const OpSender& s) { make_print_kit(order, s); });
    }
    Sent run_upload() {
        return run_op([&](const OpSender& s) {
            upload_finished_layouts(*client, ActiveOrder{order, ALBUM}, s);
        });
    }
    // A complete kit of the first pictures, then the pages exported again with other ones:
    // what the next kit would put in its place.
    void kit_made_and_pages_exported_again(int pages = 6) {
        mount(pages);
        layout(pages);
        ASSERT_TRUE(run_export().ok());
        const Sent kit = run_kit();
        ASSERT_TRUE(kit.ok()) << kit.text();
        picture("v2", 2);
        layout(pages);
        const Sent again = run_export();
        ASSERT_TRUE(again.ok()) << again.text();
        services.primary.clear_requests();
    }
    fs::path pages() const { return album / "to_print" / ALBUM_FOLDER; }
    fs::path page(int n) const { return pages() / fmt::format("{}-{}.jpg", ALBUM_FOLDER, n); }
    fs::path kit() const { return album / "!ready_to_print"; }
    std::vector<std::string> kit_pages_in_album() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(album))
            if (e.path().filename().string().starts_with(".kev-kit-"))
                out.push_back(e.path().filename().string());
        return out;
    }
    std::size_t uploads() const { return services.primary.requests_to("/api/5/ltoserver").size(); }

    kev::testing::ScopedEnv env;
    fs::path album;
    std::optional<SmallDisk> disk;
};

}  // namespace kev::ops::layouts::test
