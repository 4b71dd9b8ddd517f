// The kit tests' order: one album of six pages and no servers, so a run may go on in a forked
// child; the kit folder it fills or replaces, and what runs leave beside it or inside it.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iostream>

#include <gtest/gtest.h>

#include "finishing_fixture.h"
#include "ops/layouts/kit_swap.h"
#include "ops/layouts/print_kit.h"
#include "tagged_pages.h"

namespace kev::ops::layouts::test {

namespace fs = std::filesystem;
using ops::test::run_op;
using ops::test::Sent;
using ops::test::TempDir;
using ops::test::write_bytes;

// Where a test fills a mounted kit folder: a name every kit step passes over.
constexpr const char* FILLER = ".kev-kit-filler";

// An order with one album of six pages and no servers, so a run may go on in a forked child.
class KitSwap : public ::testing::Test {
  protected:
    void SetUp() override {
        write_bytes(album() / "fiolist" / "11А" / "mount.json",
                    R"({"name_album":"11А","paper":"глянец","pages":6,"user_id":7,"id_album":21})");
    }
    fs::path album() const { return dir.path() / "album"; }
    fs::path kit() const { return album() / "!ready_to_print"; }
    fs::path pages() const { return album() / "to_print" / "11А_7_21"; }
    // The six pages as the export of `version` left them.
    void export_pages(const std::string& version) {
        for (int n = 1; n <= 6; ++n)
            write_bytes(pages() / fmt::format("11А_7_21-{}.jpg", n),
                        tagged_jpeg(fmt::format("{} {}", version, n)));
    }
    Sent run_kit(const KitSwapSteps& steps = real_kit_swap_steps()) {
        return run_op([&](const OpSender& s) { make_print_kit(dir.path(), s, steps); });
    }
    // The kit's files by path with the tag each carries; the runs' own entries (leftovers() has
    // them) are not the kit.
    std::map<std::string, std::string> kit_files() const {
        std::map<std::string, std::string> out;
        for (const auto& [rel, bytes] : test::tree(kit())) {
            if (!rel.starts_with(NEW_KIT_PREFIX))
                out[rel] = jpeg_tag(bytes);
        }
        return out;
    }
    static std::map<std::string, std::string> kit_of(const std::string& version) {
        std::map<std::string, std::string> out;
        for (int n = 1; n <= 6; ++n)
            out[fmt::format("глянец/6/001-{:02}.jpg", n)] = fmt::format("{} {}", version, n);
        return out;
    }
    // What runs leave beside the kit or inside it (only inside it, where the lab copies it,
    // with `inside`).
    std::vector<std::string> leftovers(bool inside = false) const {
        std::vector<std::string> out;
        for (const auto& at :
             inside ? std::vector<fs::path>{kit()} : std::vector<fs::path>{album(), kit()}) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(at, ec)) {
                const std::string name = e.path().filename().string();
                if (name.starts_with(NEW_KIT_PREFIX) && name != FILLER)
                    out.push_back(e.path().string());
            }
        }
        return out;
    }
    // The next kit runs out of room, then has it: never less than the kit before.
    void next_kit_on_a_full_disk_then_whole(const std::map<std::string, std::string>& before,
                                            const KitSwapSteps& steps = real_kit_swap_steps()) {
        export_pages("v3");
        {
            const FileSizeLimit limit(half_a_page());
            const Sent full = run_kit(steps);
            EXPECT_FALSE(full.ok()) << full.text();
            EXPECT_TRUE(full.text().ends_with("Прежний комплект не тронут.")) << full.text();
        }
        EXPECT_EQ(kit_files(), before);
        const Sent whole = run_kit(steps);
        ASSERT_TRUE(whole.ok()) << whole.text();
        EXPECT_EQ(kit_files(), kit_of("v3"));
        EXPECT_TRUE(leftovers().empty());
    }
    // A limit on the files written that no page fits under.
    rlim_t half_a_page() const { return fs::file_size(pages() / "11А_7_21-1.jpg") / 2; }
    static KitSwapSteps exchange_fails_with(int err) {
        KitSwapSteps steps = real_kit_swap_steps();
        steps.exchange = [err](const fs::path&, const fs::path&) { return err; };
        return steps;
    }
    // The run in a child of its own, killed at the `at`-th page the fill moves (`removing`
    // false) or deletes of the earlier kit (true).
    void kit_killed_at(KitSwapSteps steps, bool removing, int at) {
        int calls = 0;
        if (removing) {
            steps.remove_page = [&, real = steps.remove_page](const fs::path& p) {
                if (++calls == at)
                    ::raise(SIGKILL);
                return real(p);
            };
        } else {
            steps.move_page = [&, real = steps.move_page](const fs::path& a, const fs::path& b) {
                if (++calls == at)
                    ::raise(SIGKILL);
                return real(a, b);
            };
        }
        run_kit_in_a_child_killed(steps);
    }
    // The run in a forked child, which its steps end with SIGKILL somewhere on the way.
    void run_kit_in_a_child_killed(const KitSwapSteps& steps) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            run_kit(steps);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    // What of the kit folder no kit wrote: a disk's lost+found with a recovered file, the lab's
    // notes, and a file the lab's system put into a group folder.
    void foreign_entries() {
        write_bytes(kit() / "lost+found" / "#1234", tagged_jpeg("recovered"));
        write_bytes(kit() / "заметки.txt", tagged_jpeg("notes"));
        write_bytes(kit() / "глянец" / "6" / "Thumbs.db", tagged_jpeg("thumbs"));
    }
    // The kit of `version` with the foreign entries beside it.
    static std::map<std::string, std::string> kit_with_foreign(const std::string& version) {
        auto out = kit_of(version);
        out["lost+found/#1234"] = "recovered";
        out["заметки.txt"] = "notes";
        out["глянец/6/Thumbs.db"] = "thumbs";
        return out;
    }
    // Runs `body` on a kit folder that can only be filled: one whose replacement the steps refuse
    // as a mount point's is, then, where this process may mount one, a tmpfs mounted there.
    void on_each_kit_folder_that_is_filled(const std::function<void(const KitSwapSteps&)>& body) {
        {
            SCOPED_TRACE("replacement refused");
            fs::create_directories(kit());
            body(exchange_fails_with(EBUSY));
        }
        fs::remove_all(kit());
        fs::create_directories(kit());
        if (::mount("tmpfs", kit().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
            std::cerr << "no tmpfs may be mounted here: " << std::strerror(errno) << "\n";
            return;
        }
        struct Unmount {
            fs::path at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{kit()};
        SCOPED_TRACE("tmpfs");
        body(real_kit_swap_steps());
    }
    // A kit that refuses for an ordinary reason (page 6 of the album missing), then a plain one:
    // neither puts a remnant of an earlier kit over `current`.
    // `said` is a part of the line that says how the refusing one settled what was left.
    void a_refusing_kit_then_a_plain_one(const std::map<std::string, std::string>& current,
                                         const std::string& said, const KitSwapSteps& steps) {
        export_pages("v3");
        fs::rename(pages() / "11А_7_21-6.jpg", dir.path() / "6.jpg");
        const Sent refused = run_kit(steps);
        EXPECT_FALSE(refused.ok());
        EXPECT_NE(refused.text().find("не хватает страниц"), std::string::npos) << refused.text();
        EXPECT_TRUE(refused.logged_containing(said)) << refused.text();
        EXPECT_EQ(kit_files(), current);
        // The killed run's own kit beside the kit folder goes with the next kit made.
        EXPECT_TRUE(leftovers(true).empty());
        fs::rename(dir.path() / "6.jpg", pages() / "11А_7_21-6.jpg");
        const Sent plain = run_kit(steps);
        ASSERT_TRUE(plain.ok()) << plain.text();
        EXPECT_EQ(kit_files(), kit_with_foreign("v3"));
        EXPECT_TRUE(leftovers().empty());
    }
    TempDir dir;
};

}  // namespace kev::ops::layouts::test
