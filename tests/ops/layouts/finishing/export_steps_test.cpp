// The export with a stand-in Scribus that writes one page at a time: its progress, the
// pictures checked before it starts, one layout step at a time on an order, and what a stopped
// export left behind at the next start.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files_test_support.h"
#include "ops/layouts/job_runner.h"
#include "ops/layouts/jpg_export.h"
#include "ops/layouts/layout_upload.h"
#include "ops/layouts/print_kit.h"
#include "ops/photos/fixtures.h"
#include "platform/operation_lock.h"
#include "standin/finishing_routes.h"
#include "support/scoped_env.h"
#include "tagged_pages.h"

namespace kev::ops::layouts {
namespace {

namespace fs = std::filesystem;
using ops::test::read_bytes;
using ops::test::run_op;
using ops::test::Sent;
using ops::test::write_bytes;

// The first test compares the whole log in order and expects this line first, so the wording must
// match to the character, the ellipsis included.
constexpr const char* kScribusStarts =
    "Запускаю Scribus (headless)… это может занять несколько минут.";

// An order with one picture on disk and a scribus program of the test's own, steered through the
// KEV_STANDIN_ variables. A test adds layouts and mounts, runs a step through run_op and checks
// the collected messages in Sent against what is then on disk.
class StandinExport : public ops::test::ServiceFixture {
  protected:
    void SetUp() override {
        standin::install_standin_scribus(base.path() / "bin");
        env.set("PATH", (base.path() / "bin").string() + ":" + ::getenv("PATH"));
        env.set("KEV_STANDIN_PAGE_SECONDS", "0.05");
        // This file doubles as the proof that Scribus ran: scribus_started() looks only for its
        // existence.
        env.set("KEV_STANDIN_PIDS", (base.path() / "pids").string());
        // Absolute, because the expected refusals are built from paths below album and must equal
        // the paths in the message.
        album = fs::absolute(order / "album");
        // layout() refers to this picture by default. The export looks for a layout's pictures
        // before it starts, so without the file these layouts would be refused.
        write_bytes(album / "fiolist" / "11А" / "a.jpg", "photo");
        standin::serve_export_script(services.site, "# the stand-in renders without it\n");
    }
    // Picture paths are relative to the layout's own folder: from album/albumlayouts,
    // ../fiolist/11А/a.jpg leads to album/fiolist/11А/a.jpg.
    void layout(const std::string& stem, int pages,
                const std::vector<std::string>& pictures = {"../fiolist/11А/a.jpg"}) {
        write_bytes(album / "albumlayouts" / (stem + ".sla"),
                    standin::standin_layout(pages, pictures));
    }
    // The fixed ids tie a mount to its layout by name: mount("11А", 2) with user 7 and album 21
    // belongs to 11А_7_21. Paper and page count give the kit's folder, here глянец/2.
    void mount(const std::string& name, int pages) {
        write_bytes(album / "fiolist" / name / "mount.json", nlohmann::json{{"name_album", name},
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
    // The staging folders of runs that did not finish.
    std::vector<fs::path> stagings() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(album))
            if (e.path().filename().string().starts_with(".kev-export-"))
                out.push_back(e.path());
        return out;
    }
    // Nothing in the fixture removes the file, so this means "since the test began". Ask before a
    // run that is meant to succeed.
    bool scribus_started() const { return fs::exists(base.path() / "pids"); }
    kev::testing::ScopedEnv env;
    fs::path album;
};

// Only the two album layouts count: 3 + 2 = 5 pages. If the template and the vignette were
// exported too, the total would be 11.
TEST_F(StandinExport, ProgressFollowsThePagesAndALineEndsEachLayout) {
    layout("11А_7_21", 3);
    layout("11Б_8_21", 2);
    layout("template", 4);  // templates and vignette sources are no album pages
    layout("vin_1", 2);
    // Slower pages leave time to report between them. The progress must hold at least three
    // entries, so at least one has to fall between 0 of 5 and 5 of 5.
    env.set("KEV_STANDIN_PAGE_SECONDS", "0.3");
    // The first run finds no old pages; the second replaces the five pages of the first, hence 0
    // and then 5 deleted.
    for (const char* deleted : {"Удалено старых JPG: 0.", "Удалено старых JPG: 5."}) {
        const Sent sent = run_export();
        ASSERT_TRUE(sent.ok()) << sent.text();
        EXPECT_EQ(sent.text().rfind("Экспорт завершён: 5 JPG в album\\to_print.", 0), 0u);
        EXPECT_EQ(sent.logs(),
                  (std::vector<std::string>{kScribusStarts, "Готов макет 11А_7_21: 3 стр.",
                                            "Готов макет 11Б_8_21: 2 стр.", deleted}));
        const auto progress = sent.progress();
        ASSERT_GE(progress.size(), 3u) << sent.text();
        EXPECT_EQ(progress.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 5}));
        EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{5, 5}));
        // Strictly rising counts also rule out a repeated report, and the total must stay 5 from
        // start to end.
        for (std::size_t i = 1; i < progress.size(); ++i) {
            EXPECT_LT(progress[i - 1].first, progress[i].first) << i;
            EXPECT_EQ(progress[i].second, 5u) << i;
        }
        EXPECT_EQ(read_bytes(album / "to_print" / "11Б_8_21" / "11Б_8_21-2.jpg"),
                  "11Б_8_21 page 2");
        EXPECT_TRUE(stagings().empty());
    }
}

// Of the five pictures of 11Б_8_21 only a.jpg exists, so four are missing; the message names the
// first three and ends the list with an ellipsis. 11А_7_21 has both of its pictures and must not
// be mentioned.
TEST_F(StandinExport, LayoutsThatLostTheirPicturesAreRefusedBeforeScribusStarts) {
    write_bytes(album / "fiolist" / "11А" / "b.jpg", "photo");
    layout("11А_7_21", 2, {"../fiolist/11А/a.jpg", "../fiolist/11А/b.jpg"});
    // The layout is XML, so the ampersand is escaped here. The file on disk is d&e.jpg, and both
    // the message and the check must use that unescaped name.
    layout("11Б_8_21", 2,
           {"../fiolist/11А/a.jpg", "../fiolist/11Б/c.jpg", "../fiolist/11Б/d&amp;e.jpg",
            "../fiolist/11Б/f.jpg", "../fiolist/11Б/g.jpg"});
    write_bytes(album / "to_print" / "11Б_8_21" / "11Б_8_21-1.jpg", "old");
    const fs::path gone = album / "fiolist" / "11Б";
    for (int run = 1; run <= 2; ++run) {
        const Sent sent = run_export();
        EXPECT_FALSE(sent.ok()) << run;
        EXPECT_EQ(sent.text(),
                  "Экспорт не начат: в макете 11Б_8_21.sla нет 4 файлов с фотографиями (" +
                      (gone / "c.jpg").string() + ", " + (gone / "d&e.jpg").string() + ", " +
                      (gone / "f.jpg").string() +
                      ", …). Фото переименованы или убраны после сборки — пересоберите макеты "
                      "(«Альбомы» в разделе «6. Сборка»).")
            << run;
        // The refusal is the only message: no log line or progress goes out before the pictures
        // are checked.
        EXPECT_EQ(sent.messages.size(), 1u) << run;
    }
    EXPECT_FALSE(scribus_started());
    // The export script is not even requested, so the picture check has to stay ahead of that
    // request.
    EXPECT_TRUE(services.site.requests_to("/api/getsc").empty());
    EXPECT_EQ(read_bytes(album / "to_print" / "11Б_8_21" / "11Б_8_21-1.jpg"), "old");
    EXPECT_TRUE(stagings().empty());

    // Put back where the layout expects them, the same pictures export.
    for (const char* name : {"c.jpg", "d&e.jpg", "f.jpg", "g.jpg"})
        write_bytes(gone / name, "photo");
    // Only the four files were added since the refusals, so their absence was the sole reason for
    // them.
    const Sent sent = run_export();
    EXPECT_TRUE(sent.ok()) << sent.text();
}

// Mount, layout, pages and service are prepared so that the steps could run; the lock is then the
// only thing that can stop them.
TEST_F(StandinExport, WhileAnotherLayoutStepHoldsTheOrderEachStepIsRefusedAtOnce) {
    layout("11А_7_21", 2);
    mount("11А", 2);
    const std::string page = photos::test::jpeg_of(photos::test::make_pattern(16, 12));
    write_bytes(album / "to_print" / "11А_7_21" / "11А_7_21-1.jpg", page);
    write_bytes(album / "to_print" / "11А_7_21" / "11А_7_21-2.jpg", page);
    standin::accept_finished_layouts(services.primary, ALBUM);
    write_bytes(base.path() / "page.jpg", page);
    env.set("KEV_STANDIN_JPEG", (base.path() / "page.jpg").string());
    // The order matters in the last loop: the export goes first and leaves the pages that the
    // upload and the kit then take.
    const std::vector<std::pair<const char*, std::function<void(const OpSender&)>>> steps = {
        {"export",
         [&](const OpSender& s) { export_layouts_to_jpg(*client, order, base.path(), s); }},
        {"upload",
         [&](const OpSender& s) {
             upload_finished_layouts(*client, ActiveOrder{order, ALBUM}, s);
         }},
        {"kit", [&](const OpSender& s) { make_print_kit(order, s); }},
    };
    {
        // The lock lives as long as this block. The title given here comes back in the refusals,
        // which is how the user learns what to wait for.
        const auto held = platform::OperationLock::try_take(order / LAYOUT_JOB_LOCK_FILE,
                                                            "Экспорт альбомов в JPG");
        ASSERT_TRUE(held.held());
        for (const auto& [name, step] : steps) {
            for (int run = 1; run <= 2; ++run) {
                const Sent sent = run_op(step);
                EXPECT_EQ(sent.messages.size(), 1u) << name << run;
                EXPECT_EQ(sent.text(),
                          "По этому заказу уже выполняется задача «Экспорт альбомов в JPG» — "
                          "дождитесь её окончания.")
                    << name << run;
            }
        }
    }
    // Refused steps leave no trace: no Scribus, no request to the site, no upload and no kit
    // folder.
    EXPECT_FALSE(scribus_started());
    EXPECT_TRUE(services.site.requests().empty());
    EXPECT_TRUE(services.primary.requests_to("/api/5/ltoserver").empty());
    EXPECT_FALSE(fs::exists(album / "!ready_to_print"));
    // Let go, each step runs.
    for (const auto& [name, step] : steps) {
        const Sent sent = run_op(step);
        EXPECT_TRUE(sent.ok()) << name << ": " << sent.text();
    }
}

// The kit step does the settling here, so a stopped export is dealt with by whichever layout step
// comes next, not only by another export.
TEST_F(StandinExport, WhatAStoppedExportLeftIsSettledAtTheNextStart) {
    mount("11А", 2);
    const fs::path pages = album / "to_print" / "11А_7_21";
    const fs::path kit = album / "!ready_to_print" / "глянец" / "2";
    struct Case {
        const char* name;
        bool finished;  // Scribus had finished: the pages were moving
        const char* line;
        const char* kit_page_2;
    };
    const std::vector<Case> cases = {
        {"stopped while Scribus worked", false,
         "Прошлый экспорт JPG был прерван до конца: его страницы отброшены, в album\\to_print "
         "остались прежние.",
         "old 2"},
        {"stopped while its pages moved", true,
         "Прошлый экспорт JPG был прерван, когда Scribus уже сделал все страницы: они "
         "перенесены в album\\to_print.",
         "new 2"},
    };
    for (const auto& c : cases) {
        // Written anew for each case, because the kit is made from these pages and the settling
        // may replace them.
        write_bytes(pages / "11А_7_21-1.jpg", test::tagged_jpeg("old 1"));
        write_bytes(pages / "11А_7_21-2.jpg", test::tagged_jpeg("old 2"));
        // The name needs the .kev-export- prefix: stagings() recognises a leftover folder by it.
        const fs::path staging = album / ".kev-export-1-a-0";
        write_bytes(staging / "to_print" / "11А_7_21" / "11А_7_21-2.jpg",
                    test::tagged_jpeg("new 2"));
        if (c.finished) {
            // The list, with paths relative to to_print, marks the staging as complete. It still
            // names page 1, which is no longer in the staging: this is a stop between two moves,
            // and a listed page that has already moved must not spoil the recovery.
            write_bytes(staging / ".ready", "11А_7_21/11А_7_21-1.jpg\n11А_7_21/11А_7_21-2.jpg\n");
            write_bytes(pages / "11А_7_21-1.jpg",
                        test::tagged_jpeg("new 1"));  // moved before the stop
        }
        // The first run settles the leftover and logs it; the second finds nothing to settle, so
        // the line must not come again while the kit stays the same.
        for (int run = 1; run <= 2; ++run) {
            const Sent sent = run_op([&](const OpSender& s) { make_print_kit(order, s); });
            ASSERT_TRUE(sent.ok()) << c.name << run << ": " << sent.text();
            EXPECT_EQ(sent.logged(c.line), run == 1) << c.name << run;
            EXPECT_TRUE(stagings().empty()) << c.name << run;
            // Page 1 tells the cases apart as well: without the list both kit pages are old, with
            // it both are new, never a mixture of two exports.
            EXPECT_EQ(test::jpeg_tag(read_bytes(kit / "001-01.jpg")),
                      c.finished ? "new 1" : "old 1")
                << c.name;
            EXPECT_EQ(test::jpeg_tag(read_bytes(kit / "001-02.jpg")), c.kit_page_2)
                << c.name << run;
        }
    }
}

}  // namespace
}  // namespace kev::ops::layouts
