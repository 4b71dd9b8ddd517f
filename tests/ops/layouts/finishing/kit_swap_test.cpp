// The kit taking the earlier one's place where the one-step swap is not there: a kit folder
// that is a mount point, a file system without the exchange and a run killed between its two
// renames, and a stopped export's folder planted with links. Each is followed by the next kit,
// on a full disk and then whole: the studio never has less than the kit before.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iostream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "finishing_fixture.h"
#include "ops/layouts/kit_swap.h"
#include "ops/layouts/print_kit.h"
#include "tagged_pages.h"

namespace kev::ops::layouts {
namespace {

namespace fs = std::filesystem;
using ops::test::run_op;
using ops::test::Sent;
using ops::test::TempDir;
using ops::test::write_bytes;
using test::FileSizeLimit;
using test::jpeg_tag;
using test::tagged_jpeg;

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

// The swap's error injected, so the fill in place runs on any file system.
TEST_F(KitSwap, AKitFolderThatCannotBeReplacedGetsTheNewKitInPlace) {
    for (const int err : {EBUSY, EXDEV}) {
        SCOPED_TRACE(err);
        fs::remove_all(kit());
        export_pages("v1");
        ASSERT_TRUE(run_kit().ok());
        export_pages("v2");
        const Sent sent = run_kit(exchange_fails_with(err));
        ASSERT_TRUE(sent.ok()) << sent.text();
        EXPECT_EQ(kit_files(), kit_of("v2"));
        EXPECT_TRUE(leftovers().empty());
        next_kit_on_a_full_disk_then_whole(kit_of("v2"), exchange_fails_with(err));
    }
}

// A disk mounted at the kit's folder, as a share is: its own file system, its own full disk.
TEST_F(KitSwap, AKitFolderThatIsAMountPointIsFilledAndAFullOneKeepsTheKit) {
    fs::create_directories(kit());
    if (::mount("tmpfs", kit().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs may be mounted here: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{kit()};
    for (const char* version : {"v1", "v2"}) {
        export_pages(version);
        const Sent sent = run_kit();
        ASSERT_TRUE(sent.ok()) << sent.text();
        EXPECT_EQ(kit_files(), kit_of(version));
        EXPECT_TRUE(leftovers().empty());
    }

    // The share fills up: the copy inside it fails, naming why, and the kit stays whole.
    export_pages("v3");
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(kit().c_str(), &vfs), 0);
    const std::size_t room = static_cast<std::size_t>(vfs.f_bavail) * vfs.f_frsize;
    write_bytes(kit() / FILLER, std::string(room - 1024, 'x'));
    for (int run = 1; run <= 2; ++run) {
        const Sent full = run_kit();
        EXPECT_FALSE(full.ok()) << run;
        // Nothing is busy: the folder is one that can only be filled, and the share is full.
        EXPECT_EQ(full.text().rfind("Не удалось заменить " + kit().string() +
                                        ": это точка монтирования или общая папка, её нельзя "
                                        "заменить целиком, а переписать её содержимое на месте "
                                        "не удалось: ",
                                    0),
                  0u)
            << full.text();
        EXPECT_NE(full.text().find("на диске нет места"), std::string::npos) << full.text();
        EXPECT_EQ(full.text().find("занят"), std::string::npos) << full.text();
        EXPECT_TRUE(full.text().ends_with(". Прежний комплект не тронут.")) << full.text();
        EXPECT_EQ(kit_files(), kit_of("v2")) << run;
        EXPECT_TRUE(leftovers().empty()) << run;
    }
    fs::remove(kit() / FILLER);
    next_kit_on_a_full_disk_then_whole(kit_of("v2"));
}

TEST_F(KitSwap, WithoutTheExchangeTheKitIsReplacedByTwoRenames) {
    export_pages("v1");
    ASSERT_TRUE(run_kit().ok());
    export_pages("v2");
    const Sent sent = run_kit(exchange_fails_with(EINVAL));
    ASSERT_TRUE(sent.ok()) << sent.text();
    EXPECT_EQ(kit_files(), kit_of("v2"));
    EXPECT_TRUE(leftovers().empty());
    next_kit_on_a_full_disk_then_whole(kit_of("v2"), exchange_fails_with(EINVAL));
}

TEST_F(KitSwap, ARunKilledBetweenTheTwoRenamesLeavesTheEarlierKitForTheNext) {
    export_pages("v1");
    ASSERT_TRUE(run_kit().ok());
    export_pages("v2");
    // The run in a child of its own, killed once the earlier kit has stepped aside.
    KitSwapSteps steps = exchange_fails_with(ENOSYS);
    steps.between_renames = [] { ::raise(SIGKILL); };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        run_kit(steps);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_FALSE(fs::exists(kit()));
    ASSERT_EQ(leftovers().size(), 2u);  // the new kit, and the earlier one set aside

    // The next run puts the earlier kit back first, so that on a full disk it is still there.
    export_pages("v3");
    {
        const FileSizeLimit limit(half_a_page());
        const Sent full = run_kit();
        EXPECT_FALSE(full.ok()) << full.text();
        EXPECT_TRUE(
            full.logged("Прошлая подготовка к печати была прервана при замене комплекта: "
                        "прежний комплект возвращён в " +
                        kit().string() + "."))
            << full.text();
    }
    EXPECT_EQ(kit_files(), kit_of("v1"));
    next_kit_on_a_full_disk_then_whole(kit_of("v1"));
}

TEST_F(KitSwap, AFillStoppedMidwayIsPutBackByTheNextRun) {
    export_pages("v1");
    ASSERT_TRUE(run_kit().ok());
    // What a fill stopped while the new entries moved in leaves, and one stopped while the
    // earlier ones were set aside.
    for (const char* stage : {"-old", "-aside"}) {
        SCOPED_TRACE(stage);
        const fs::path copy = kit() / ".kev-kit-00000000000000aa";
        const fs::path holder = copy.string() + stage;
        fs::create_directories(holder);
        fs::rename(kit() / "глянец", holder / "глянец");
        write_bytes(copy / "мат" / "6" / "001-01.jpg", tagged_jpeg("half"));
        if (std::string(stage) == "-old")
            write_bytes(kit() / "мат" / "6" / "001-02.jpg", tagged_jpeg("half"));
        next_kit_on_a_full_disk_then_whole(kit_of("v1"));
        export_pages("v1");
        ASSERT_TRUE(run_kit().ok());
    }
}

// A stopped export's folder planted so that its move would lead out of it.
TEST_F(KitSwap, AStoppedExportsFolderIsNeverTrustedThroughALink) {
    const fs::path outside = dir.path() / "outside";
    write_bytes(outside / "x.jpg", tagged_jpeg("outside"));
    write_bytes(outside / "11А_7_21" / "11А_7_21-1.jpg", tagged_jpeg("outside 1"));
    struct Plant {
        const char* name;
        const char* ready;
        bool to_print_is_a_link;
    };
    const std::vector<Plant> plants = {
        {"to_print_a_link", "x.jpg\n", true},
        {"album_folder_a_link", "11А_7_21/11А_7_21-1.jpg\n", false},
        {"name_out_of_it", "../../outside/x.jpg\n", false},
    };
    export_pages("v1");
    ASSERT_TRUE(run_kit().ok());
    for (const auto& p : plants) {
        SCOPED_TRACE(p.name);
        const fs::path staging = album() / ".kev-export-1-a-0";
        fs::create_directories(staging);
        write_bytes(staging / ".ready", p.ready);
        if (p.to_print_is_a_link) {
            fs::create_directory_symlink(outside, staging / "to_print");
        } else {
            fs::create_directories(staging / "to_print");
            fs::create_directory_symlink(outside / "11А_7_21", staging / "to_print" / "11А_7_21");
        }
        const auto outside_before = test::tree(outside);
        const auto pages_before = test::tree(album() / "to_print");
        const Sent sent = run_kit();
        ASSERT_TRUE(sent.ok()) << sent.text();
        EXPECT_TRUE(sent.logged("Папка прерванного экспорта JPG " + staging.string() +
                                " ведёт за свои пределы (ссылка или чужие имена в списке "
                                "страниц): она удалена, в album\\to_print ничего не изменено."))
            << sent.text();
        EXPECT_EQ(test::tree(outside), outside_before);
        EXPECT_EQ(test::tree(album() / "to_print"), pages_before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
        EXPECT_EQ(kit_files(), kit_of("v1"));
    }
    next_kit_on_a_full_disk_then_whole(kit_of("v1"));
}

// An earlier kit's page that cannot be set aside stops the fill before anything changes; one
// that cannot be deleted once the new kit is in place keeps the run from saying done, and the
// next run deletes it rather than putting it back over the kit.
TEST_F(KitSwap, AnEarlierKitThatCannotBeDeletedIsNeverPutBackOverTheCurrentOne) {
    on_each_kit_folder_that_is_filled([&](const KitSwapSteps& base) {
        foreign_entries();
        export_pages("v1");
        ASSERT_TRUE(run_kit(base).ok());
        ASSERT_EQ(kit_files(), kit_with_foreign("v1"));

        export_pages("v2");
        const fs::path stuck = kit() / "глянец" / "6" / "001-03.jpg";
        KitSwapSteps unmovable = base;
        unmovable.move_page = [&, real = base.move_page](const fs::path& a, const fs::path& b) {
            return a == stuck ? EACCES : real(a, b);
        };
        const Sent refused = run_kit(unmovable);
        EXPECT_FALSE(refused.ok());
        EXPECT_NE(refused.text().find(stuck.string() + ": нет доступа"), std::string::npos)
            << refused.text();
        EXPECT_TRUE(refused.text().ends_with(". Прежний комплект не тронут.")) << refused.text();
        EXPECT_EQ(kit_files(), kit_with_foreign("v1"));
        EXPECT_TRUE(leftovers().empty());

        KitSwapSteps undeletable = base;
        undeletable.remove_page = [real = base.remove_page](const fs::path& p) {
            return p.filename() == "001-03.jpg" ? EACCES : real(p);
        };
        const Sent left = run_kit(undeletable);
        EXPECT_FALSE(left.ok());
        EXPECT_NE(left.text().find("\nНо страницы прежнего комплекта удалить не удалось: "),
                  std::string::npos)
            << left.text();
        EXPECT_NE(left.text().find("001-03.jpg: нет доступа — удалите папку "), std::string::npos)
            << left.text();
        EXPECT_EQ(kit_files(), kit_with_foreign("v2"));
        const auto remnant = leftovers();
        ASSERT_EQ(remnant.size(), 1u);

        // Still undeletable at the next run: it refuses, saying where the remnant is.
        const Sent again = run_kit(undeletable);
        EXPECT_FALSE(again.ok());
        EXPECT_NE(again.text().find("остались страницы прежнего комплекта, и удалить их не "
                                    "удалось: "),
                  std::string::npos)
            << again.text();
        EXPECT_NE(again.text().find("удалите папку " + remnant[0]), std::string::npos)
            << again.text();
        EXPECT_EQ(kit_files(), kit_with_foreign("v2"));

        export_pages("v3");
        fs::rename(pages() / "11А_7_21-6.jpg", dir.path() / "6.jpg");
        const Sent refusing = run_kit(base);
        EXPECT_FALSE(refusing.ok());
        EXPECT_TRUE(refusing.logged("В " + kit().string() +
                                    " оставались страницы прежнего комплекта (" + remnant[0] +
                                    "), хотя новый комплект уже стоял на месте целиком: они "
                                    "удалены."))
            << refusing.text();
        EXPECT_EQ(kit_files(), kit_with_foreign("v2"));
        EXPECT_TRUE(leftovers().empty());
        fs::rename(dir.path() / "6.jpg", pages() / "11А_7_21-6.jpg");
        ASSERT_TRUE(run_kit(base).ok());
        EXPECT_EQ(kit_files(), kit_with_foreign("v3"));
    });
}

// Killed while the earlier pages are set aside or the new ones move in, the earlier kit comes
// back; killed while the earlier pages are deleted, the new kit stays and the rest of them go.
TEST_F(KitSwap, AFillKilledAtEachStageIsSettledByWhetherTheNewKitWasWholeInPlace) {
    struct Kill {
        const char* stage;
        bool removing;
        int at;
        const char* kept;  // the kit the next run finds in place
    };
    // Six earlier pages set aside (moves 1 to 6), six new ones moved in (7 to 12), six deleted.
    const std::vector<Kill> kills = {
        {"setting aside", false, 3, "v1"},
        {"moving in", false, 9, "v1"},
        {"last one moving in", false, 12, "v1"},
        {"first deleted", true, 1, "v2"},
        {"deleting", true, 4, "v2"},
    };
    on_each_kit_folder_that_is_filled([&](const KitSwapSteps& base) {
        for (const auto& k : kills) {
            SCOPED_TRACE(k.stage);
            for (const auto& e : fs::directory_iterator(kit()))
                fs::remove_all(e.path());
            foreign_entries();
            export_pages("v1");
            ASSERT_TRUE(run_kit(base).ok());
            export_pages("v2");
            kit_killed_at(base, k.removing, k.at);
            // The made kit beside the kit folder, and inside it the holder (and the copy).
            ASSERT_EQ(leftovers().size(), k.removing ? 2u : 3u);
            const std::string said =
                k.removing
                    ? "оставались страницы прежнего комплекта (" + kit().string() + "/.kev-kit-"
                    : "Прошлая подготовка к печати была прервана при замене комплекта: "
                      "прежний комплект возвращён в " +
                          kit().string() + ".";
            a_refusing_kit_then_a_plain_one(kit_with_foreign(k.kept), said, base);
        }
    });
}

}  // namespace
}  // namespace kev::ops::layouts
