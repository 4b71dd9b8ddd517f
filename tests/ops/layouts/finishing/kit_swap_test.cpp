// The kit taking the earlier one's place where the one-step swap is not there: a kit folder
// that is a mount point, a file system without the exchange and a run killed between its two
// renames, and a stopped export's folder planted with links. Each is followed by the next kit,
// on a full disk and then whole: the studio never has less than the kit before.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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
    // The kit's files by path with the tag each carries; the runs' own entries are not the kit.
    std::map<std::string, std::string> kit_files() const {
        std::map<std::string, std::string> out;
        for (const auto& [rel, bytes] : test::tree(kit()))
            out[rel] = jpeg_tag(bytes);
        out.erase(FILLER);
        return out;
    }
    static std::map<std::string, std::string> kit_of(const std::string& version) {
        std::map<std::string, std::string> out;
        for (int n = 1; n <= 6; ++n)
            out[fmt::format("глянец/6/001-{:02}.jpg", n)] = fmt::format("{} {}", version, n);
        return out;
    }
    // What runs leave beside the kit or inside it.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& at : {album(), kit()}) {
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
        EXPECT_EQ(full.text().rfind("Не удалось заменить " + kit().string() + " (", 0), 0u)
            << full.text();
        EXPECT_NE(full.text().find("на диске нет места"), std::string::npos) << full.text();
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

}  // namespace
}  // namespace kev::ops::layouts
