// A kit folder that can only be filled (a share or a disk mounted there): a fill stopped at
// each of its stages, an earlier kit that cannot be set aside or deleted, a remnant of one left
// inside by an earlier run, and what no kit wrote there (a disk's lost+found, the lab's files),
// each followed by a refusing kit and a plain one.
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

// What a fill that could not delete the earlier kit left inside the kit folder: the earlier
// pages it did not get to, and what it had set aside with them. Beside a whole kit in place the
// pages go and the rest comes back where it was.
TEST_F(KitSwap, ARemnantOfTheEarlierKitBesideAWholeOneIsDeletedNotPutBack) {
    export_pages("v2");
    ASSERT_TRUE(run_kit(exchange_fails_with(EBUSY)).ok());
    const fs::path remnant = kit() / ".kev-kit-00000000000000bb-old";
    for (int n = 2; n <= 6; ++n)
        write_bytes(remnant / "глянец" / "6" / fmt::format("001-{:02}.jpg", n),
                    tagged_jpeg(fmt::format("v1 {}", n)));
    write_bytes(remnant / "lost+found" / "#1234", tagged_jpeg("recovered"));
    auto current = kit_of("v2");
    current["lost+found/#1234"] = "recovered";
    export_pages("v3");
    fs::remove(pages() / "11А_7_21-6.jpg");
    const Sent refused = run_kit(exchange_fails_with(EBUSY));
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(refused.logged("В " + kit().string() + " оставались страницы прежнего комплекта (" +
                               remnant.string() +
                               "), хотя новый комплект уже стоял на месте целиком: они удалены."))
        << refused.text();
    EXPECT_EQ(kit_files(), current);
    EXPECT_TRUE(leftovers(true).empty());
    export_pages("v3");
    ASSERT_TRUE(run_kit(exchange_fails_with(EBUSY)).ok());
    current = kit_of("v3");
    current["lost+found/#1234"] = "recovered";
    EXPECT_EQ(kit_files(), current);
    EXPECT_TRUE(leftovers().empty());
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
