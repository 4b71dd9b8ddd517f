// The kit taking the earlier one's place where the one-step swap is not there: a kit folder
// that is a mount point (one with room for a single kit among them), a file system without the
// exchange and a run killed between its two renames, and a stopped export's folder planted with
// links. Each is followed by the next kit, on a full disk and then whole: the studio never has less
// than the kit before.

#include <gtest/gtest.h>

#include "kit_swap_fixture.h"

namespace kev::ops::layouts {
namespace {

namespace fs = std::filesystem;
using ops::test::Sent;
using ops::test::write_bytes;
using test::FileSizeLimit;
using test::FILLER;
using test::KitSwap;
using test::tagged_jpeg;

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

// A page of `bytes` bytes carrying `tag`: the rest in comment segments, which decoders skip.
std::string page_of_size(const std::string& tag, std::size_t bytes) {
    std::string page = tagged_jpeg(tag);
    std::string pad;
    while (page.size() + pad.size() + 4 < bytes) {
        const std::size_t n = std::min<std::size_t>(60000, bytes - page.size() - pad.size() - 4);
        pad += "\xFF\xFE";
        pad += static_cast<char>((n + 2) >> 8);
        pad += static_cast<char>((n + 2) & 0xFF);
        pad += std::string(n, ' ');
    }
    // After the start of image and the tag's own segment.
    return page.insert(6 + tag.size(), pad);
}

// A share of 700 KiB with a kit of 6 × 56 KiB in place: a kit of 6 × 90 KiB fits on it alone,
// but not beside the earlier one, which stays until the new one is whole. Each run says so,
// with the sizes and the folder to take away; taken away, the kit is made. A kit larger than
// the share is told to need more room than the earlier kit frees, and once that is gone, how
// much more it needs alone.
TEST_F(KitSwap, AShareWithRoomForOneKitSaysBothMustFitAndWhereToMakeRoom) {
    fs::create_directories(kit());
    if (::mount("tmpfs", kit().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=700k") != 0)
        GTEST_SKIP() << "no tmpfs may be mounted here: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{kit()};
    const auto export_of_size = [&](const std::string& version, std::size_t kib) {
        for (int n = 1; n <= 6; ++n)
            write_bytes(pages() / fmt::format("11А_7_21-{}.jpg", n),
                        page_of_size(fmt::format("{} {}", version, n), kib * 1024));
    };
    export_of_size("v1", 56);
    ASSERT_TRUE(run_kit().ok());

    const std::string refused =
        "Не удалось заменить " + kit().string() +
        ": это точка монтирования или общая папка, её нельзя заменить целиком, а переписать её "
        "содержимое на месте не удалось: ";
    const std::string paper = (kit() / "глянец").string();
    export_of_size("v2", 90);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const Sent full = run_kit();
        ASSERT_FALSE(full.ok());
        EXPECT_EQ(full.text().rfind(refused, 0), 0u) << full.text();
        EXPECT_NE(full.text().find(": на диске нет места. Новый комплект (552 КиБ) записывается "
                                   "рядом с прежним (336 КиБ) и встаёт на его место, только когда "
                                   "записан целиком, — на диске нужно место для обоих, а свободно "
                                   "364 КиБ. Освободите ещё 188 КиБ на диске с папкой " +
                                   kit().string() +
                                   " — например, удалите или перенесите прежний комплект (папку " +
                                   paper +
                                   ") — и повторите «Подготовить к печати». Прежний комплект не "
                                   "тронут."),
                  std::string::npos)
            << full.text();
        EXPECT_EQ(kit_files(), kit_of("v1"));
        EXPECT_TRUE(leftovers().empty());
    }

    // Larger than the share: the earlier kit alone does not make room enough.
    export_of_size("v3", 120);
    const Sent too_large = run_kit();
    ASSERT_FALSE(too_large.ok());
    EXPECT_NE(
        too_large.text().find(
            ": на диске нет места. Новый комплект (720 КиБ) записывается рядом с прежним "
            "(336 КиБ) и встаёт на его место, только когда записан целиком, — на диске "
            "нужно место для обоих, а свободно 364 КиБ. Освободите ещё 356 КиБ на диске с "
            "папкой " +
            kit().string() + " и повторите «Подготовить к печати». Прежний комплект не тронут."),
        std::string::npos)
        << too_large.text();
    EXPECT_EQ(kit_files(), kit_of("v1"));

    // Room made as the text says: the kit too large for the share is told so alone.
    fs::remove_all(paper);
    const Sent alone = run_kit();
    ASSERT_FALSE(alone.ok());
    EXPECT_NE(alone.text().find(": на диске нет места. Комплекту нужно 720 КиБ, а на диске "
                                "свободно 700 КиБ. Освободите ещё 20 КиБ на диске с папкой " +
                                kit().string() +
                                " и повторите «Подготовить к печати». Прежний комплект не тронут."),
              std::string::npos)
        << alone.text();
    export_of_size("v2", 90);
    const Sent made = run_kit();
    ASSERT_TRUE(made.ok()) << made.text();
    EXPECT_EQ(kit_files(), kit_of("v2"));
    EXPECT_TRUE(leftovers().empty());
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
    ASSERT_NO_FATAL_FAILURE(run_kit_in_a_child_killed(steps));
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
