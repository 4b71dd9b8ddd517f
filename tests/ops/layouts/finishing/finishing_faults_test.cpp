// Faults between the export and print, each as two events in a row and then the step again:
// a disk that fills while the kit is copied, pages cut or rewritten after the export, a rebuild
// after it, links planted where the steps move or delete files, Scribus ended by a signal.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "finishing_fixture.h"
#include "ops/files/teacher_copy.h"
#include "ops/layouts/album_pages.h"
#include "ops/layouts/jpg_export.h"
#include "ops/layouts/layout_upload.h"
#include "ops/layouts/page_stamps.h"
#include "ops/layouts/print_kit.h"
#include "ops/photos/fixtures.h"
#include "ops/retouch/ai_download.h"
#include "standin/finishing_routes.h"
#include "standin/retouch_service.h"
#include "support/scoped_env.h"
#include "tagged_pages.h"

namespace kev::ops::layouts {
namespace {

namespace fs = std::filesystem;
using ops::test::read_bytes;
using ops::test::run_op;
using ops::test::Sent;
using ops::test::write_bytes;

using test::ALBUM_FOLDER;
using test::FileSizeLimit;
using test::Finishing;
using test::SmallDisk;
using test::tree;

// One way to spoil the pages or the disk between the export and the step that follows. With
// disk_fills set, page_3_size is not used.
struct PageFault {
    const char* name;
    bool disk_fills;  // the kit's copies run out of room; else page 3 is cut after the export
    // A percentage of the page's size, not bytes: 50 leaves half of the file, 0 empties it.
    std::uintmax_t page_3_size;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const PageFault& f, std::ostream* os) {
    *os << f.name;
}

enum class Step { Kit, Upload };

// The parameter is a pair because not each fault is run with both steps.
class PageFaults : public Finishing,
                   public ::testing::WithParamInterface<std::tuple<PageFault, Step>> {};

// The fault is set once, the step fails twice in a row, and after the mend the same step must do
// its whole work. The repeat shows that a failed run leaves nothing behind that changes the next
// one.
TEST_P(PageFaults, LeaveTheEarlierKitAndTheServiceAsTheyWereUntilTheStepSucceeds) {
    const auto& [fault, step] = GetParam();
    kit_made_and_pages_exported_again();
    const auto earlier_kit = tree(kit());
    // Guards the comparisons below: two empty trees would be equal as well and prove nothing.
    ASSERT_EQ(earlier_kit.size(), 6u);
    // Taken before the page is cut, since both the cut and the limits are reckoned from the whole
    // page.
    const std::uintmax_t page_size = fs::file_size(page(3));
    if (!fault.disk_fills) {
        fs::resize_file(page(3), page_size * fault.page_3_size / 100);
    } else if (disk->mounted()) {
        // Room for one and a half pages: the copying can begin, but six pages cannot fit. Without
        // a mounted small disk, the file size limit inside the loop takes its place.
        disk->leave_room(page_size * 3 / 2);
    }
    const std::string page_3 = page(3).filename().string();

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Sent sent;
        if (step == Step::Kit) {
            // Half a page is the largest file allowed, so no copy can be completed. The limit ends
            // with this block, before the checks and the next export, which must be free to write.
            std::optional<FileSizeLimit> limit;
            if (fault.disk_fills && !disk->mounted())
                limit.emplace(page_size / 2);
            sent = run_kit();
        } else {
            sent = run_upload();
        }
        ASSERT_FALSE(sent.ok()) << sent.text();
        if (fault.disk_fills) {
            // The start and the middle of the message are checked apart, which leaves open the
            // page whose copy failed.
            EXPECT_EQ(sent.text().rfind(
                          "Комплект для печати не собран: страница " + pages().string() + "/", 0),
                      0u)
                << sent.text();
            EXPECT_NE(sent.text().find(" не скопирована в " + (kit() / "глянец" / "6").string()),
                      std::string::npos)
                << sent.text();
            // Only the mounted disk really runs out of room. The size limit makes the copy fail
            // for another reason, so the advice about space is not expected there.
            if (disk->mounted()) {
                EXPECT_NE(sent.text().find("на диске нет места"), std::string::npos);
                // The new kit is made beside the earlier one, on the album's disk.
                EXPECT_NE(sent.text().find("на диске нужно место для обоих"), std::string::npos)
                    << sent.text();
                EXPECT_NE(sent.text().find(" на диске с папкой " + album.string() +
                                           " — например, удалите или перенесите прежний "
                                           "комплект (папку " +
                                           (kit() / "глянец").string() + ") — "),
                          std::string::npos)
                    << sent.text();
            }
            EXPECT_TRUE(sent.text().ends_with(". Прежний комплект не тронут.")) << sent.text();
        } else {
            // Page 3 still exists but does not decode whole, so five of six pages count. Both
            // steps give the same line and differ in the heading and the closing sentence.
            const std::string line =
                "11А_7_21 (группа глянец\\6): 5 страниц из 6 (не читается "
                "целиком: " +
                page_3 + ") — выполните «Экспорт альбомов в JPG».\n";
            EXPECT_EQ(sent.text(), step == Step::Kit
                                       ? "Комплект для печати не собран — не хватает страниц:\n" +
                                             line + "Прежний комплект не тронут."
                                       : "Макеты не загружены — не хватает страниц:\n" + line +
                                             "Статус заказов не изменён.");
        }
        // Compared by content, not by the number of files. No pages of a half-made kit may remain
        // in the album either, and nothing may have been uploaded.
        EXPECT_EQ(tree(kit()), earlier_kit);
        EXPECT_TRUE(kit_pages_in_album().empty());
        EXPECT_EQ(uploads(), 0u);
    }

    // Mended (room made, the pages exported again), the step runs whole.
    if (fault.disk_fills && disk->mounted())
        disk->make_room();
    // A cut page can only be replaced by a new export. A full disk spoils the kit's copies and not
    // the pages, so there room is enough.
    if (!fault.disk_fills) {
        ASSERT_TRUE(run_export().ok());
    }
    const Sent sent = step == Step::Kit ? run_kit() : run_upload();
    ASSERT_TRUE(sent.ok()) << sent.text();
    if (step == Step::Kit) {
        const auto made = tree(kit());
        ASSERT_EQ(made.size(), 6u);
        // Page n of the album becomes глянец/6/001-0n.jpg, so page 3 is 001-03.jpg. Comparing with
        // the present pages shows that the kit is a new one and not the earlier kit left in place.
        for (int n = 1; n <= 6; ++n)
            EXPECT_EQ(made.at(fmt::format("глянец/6/001-{:02}.jpg", n)), read_bytes(page(n))) << n;
        EXPECT_TRUE(kit_pages_in_album().empty());
    } else {
        // One upload in the whole test, so the two refused runs sent nothing; its body must list
        // all six pages.
        ASSERT_EQ(uploads(), 1u);
        EXPECT_EQ(
            nlohmann::json::parse(services.primary.requests_to("/api/5/ltoserver")[0].body)["files"]
                .size(),
            6u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Finishing, PageFaults,
    // The upload writes nothing: a full disk is no fault of its.
    ::testing::Values(std::tuple{PageFault{"disk_fills_during_the_kit", true, 100}, Step::Kit},
                      std::tuple{PageFault{"page_emptied", false, 0}, Step::Kit},
                      std::tuple{PageFault{"page_emptied", false, 0}, Step::Upload},
                      std::tuple{PageFault{"page_cut_to_half", false, 50}, Step::Kit},
                      std::tuple{PageFault{"page_cut_to_half", false, 50}, Step::Upload}),
    [](const auto& case_info) {
        // The step is added because a fault such as page_emptied occurs with both, and GoogleTest
        // needs unique names made of letters, digits and underscores.
        return std::string(std::get<0>(case_info.param).name) +
               (std::get<1>(case_info.param) == Step::Kit ? "_kit" : "_upload");
    });

// What counts is whether the pages came from the present layout, not which file is newer. The test
// goes both ways: a changed layout with an old time is refused, an unchanged one with a new time
// is accepted.
TEST_F(Finishing, PagesOfALayoutRebuiltAfterTheExportGoNeitherToPrintNorToTheService) {
    kit_made_and_pages_exported_again();
    const auto earlier_kit = tree(kit());
    // The rebuild: three pages now, the layout's time set back before the pages' (as a copy
    // that keeps file times leaves it).
    mount(3);
    layout(3);
    // One hour older than page 1, so a comparison of modification times would take the pages for
    // current.
    fs::last_write_time(album / "albumlayouts" / "11А_7_21.sla",
                        fs::last_write_time(page(1)) - std::chrono::hours(1));
    // Both steps share this line; only the heading and the closing sentence are their own.
    const std::string line =
        "11А_7_21: макет album\\albumlayouts\\11А_7_21.sla изменён после экспорта, страницы в "
        "album\\to_print — от прежнего макета; сначала выполните «Экспорт альбомов в JPG».\n";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const Sent kit_sent = run_kit();
        EXPECT_EQ(kit_sent.text(),
                  "Комплект для печати не собран — страницы не от текущих "
                  "макетов:\n" +
                      line + "Прежний комплект не тронут.");
        const Sent upload_sent = run_upload();
        EXPECT_EQ(upload_sent.text(), "Макеты не загружены — страницы не от текущих макетов:\n" +
                                          line + "Статус заказов не изменён.");
        // The refusal has to come before the kit is touched and before anything is sent.
        EXPECT_EQ(tree(kit()), earlier_kit);
        EXPECT_EQ(uploads(), 0u);
    }

    // Exported again, the three pages go; a new time on the same layout changes nothing.
    ASSERT_TRUE(run_export().ok());
    // The layout is now newer than its pages but has the same content, so another export must not
    // be demanded.
    fs::last_write_time(album / "albumlayouts" / "11А_7_21.sla", fs::file_time_type::clock::now());
    const Sent kit_sent = run_kit();
    ASSERT_TRUE(kit_sent.ok()) << kit_sent.text();
    // Three and not six: pages 4 to 6 of the earlier kit may not survive beside the new ones.
    EXPECT_EQ(tree(kit()).size(), 3u);
    const Sent upload_sent = run_upload();
    ASSERT_TRUE(upload_sent.ok()) << upload_sent.text();
    ASSERT_EQ(uploads(), 1u);
    EXPECT_EQ(
        nlohmann::json::parse(services.primary.requests_to("/api/5/ltoserver")[0].body)["files"]
            .size(),
        3u);
}

// Without a usable record the steps cannot tell which layouts the pages came from. They must
// refuse and say exactly that, rather than claim that a layout was changed.
TEST_F(Finishing, AMissingOrUnreadableExportRecordIsSaidToBeNotALayoutChanged) {
    kit_made_and_pages_exported_again();
    const auto earlier_kit = tree(kit());
    const fs::path record = album / "to_print" / ".kev-export.json";
    const std::string whole = read_bytes(record);
    const std::string advice =
        " album\\to_print\\.kev-export.json — не видно, от каких макетов "
        "страницы; сначала выполните «Экспорт альбомов в JPG».\n";
    // Absent, cut in half and plain garbage: the last two share one wording, the first has its
    // own. In the third string the hex escape ends before the g, which is not a hex digit.
    const std::vector<std::pair<std::string, std::optional<std::string>>> records = {
        {"нет записи последнего экспорта", std::nullopt},
        {"не читается запись последнего экспорта", whole.substr(0, whole.size() / 2)},
        {"не читается запись последнего экспорта", "\x01garbled"},
    };
    for (const auto& [why, bytes] : records) {
        SCOPED_TRACE(why);
        // Removed at the start of each turn, so the case without bytes really has no record and
        // the others begin from nothing.
        fs::remove(record);
        if (bytes)
            write_bytes(record, *bytes);
        EXPECT_EQ(run_kit().text(), "Комплект для печати не собран — " + why + advice +
                                        "Прежний комплект не тронут.");
        EXPECT_EQ(run_upload().text(),
                  "Макеты не загружены — " + why + advice + "Статус заказов не изменён.");
        EXPECT_EQ(tree(kit()), earlier_kit);
        EXPECT_EQ(uploads(), 0u);
    }
    // Exported again, the record is there and the kit is made.
    ASSERT_TRUE(run_export().ok());
    // The new export wrote the record again, and no other repair is needed.
    EXPECT_TRUE(run_kit().ok());
}

// Size, inode and modification time all stay as they were, so a check that relied on these three
// would pass a page that no longer decodes.
TEST_F(Finishing, APageRewrittenAtItsSizeWithItsTimeSetBackIsDecodedAndRefused) {
    kit_made_and_pages_exported_again();
    const auto earlier_kit = tree(kit());
    // Damaged in place: the same file and size, the modification time put back as a tool
    // that keeps times leaves it; only the change time tells.
    const auto before = stamp_of(page(3));
    ASSERT_TRUE(before);
    std::string bytes = read_bytes(page(3));
    // The first half, with the JPEG's header, stays intact; only decoding the page to its end
    // shows the damage.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), bytes.end(), '\0');
    // Opening for both reading and writing does not truncate the file or make a new one, so the
    // inode and the size stay. The temporary stream is closed at the end of this statement, which
    // puts the bytes on file before the time is set back.
    std::ofstream(page(3), std::ios::binary | std::ios::in | std::ios::out) << bytes;
    // The first entry leaves the access time alone. The second splits nanoseconds into seconds and
    // a remainder: 1'500'000'000 becomes 1 s and 500'000'000 ns.
    timespec times[2] = {{0, UTIME_OMIT},
                         {before->mtime_ns / 1'000'000'000, before->mtime_ns % 1'000'000'000}};
    // The system sets the change time itself on this call, and a program cannot choose it; that is
    // the trace which remains.
    ASSERT_EQ(::utimensat(AT_FDCWD, page(3).c_str(), times, 0), 0);
    const auto after = stamp_of(page(3));
    ASSERT_TRUE(after);
    // These three equalities are what the test rests on. If one failed, the page could be noticed
    // for a simpler reason and the test would prove less than it says.
    ASSERT_EQ(after->size, before->size);
    ASSERT_EQ(after->inode, before->inode);
    ASSERT_EQ(after->mtime_ns, before->mtime_ns);

    const std::string line = "11А_7_21 (группа глянец\\6): 5 страниц из 6 (не читается целиком: " +
                             page(3).filename().string() +
                             ") — выполните «Экспорт альбомов в JPG».\n";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(run_kit().text(), "Комплект для печати не собран — не хватает страниц:\n" + line +
                                        "Прежний комплект не тронут.");
        EXPECT_EQ(run_upload().text(), "Макеты не загружены — не хватает страниц:\n" + line +
                                           "Статус заказов не изменён.");
        EXPECT_EQ(tree(kit()), earlier_kit);
        EXPECT_EQ(uploads(), 0u);
    }

    ASSERT_TRUE(run_export().ok());
    const Sent sent = run_kit();
    ASSERT_TRUE(sent.ok()) << sent.text();
    // Page 3 in the kit is the newly exported one, so neither the damaged bytes nor the earlier
    // kit's page is left there.
    EXPECT_EQ(tree(kit()).at("глянец/6/001-03.jpg"), read_bytes(page(3)));
}

// Decoding is the costly part of the check, so a page whose stamp still matches the export's
// record is skipped. The test counts the decoded pages by passing in a decoder of its own.
TEST_F(Finishing, OnlyPagesTouchedSinceTheExportAreDecodedAgain) {
    mount(6);
    layout(6);
    ASSERT_TRUE(run_export().ok());
    const fs::path to_print = album / "to_print";
    const auto all = album_pages(pages());
    ASSERT_EQ(all.size(), 6u);
    // Reads the stamps from the record afresh at each call, so later changes to the record take
    // effect. The mutex lets the decoder be called from several threads at once.
    const auto decoded_by_the_kit = [&] {
        std::mutex m;
        std::set<std::string> decoded;
        const auto bad = unreadable_pages(all, read_page_stamps(to_print), [&](const fs::path& p) {
            const std::lock_guard lock(m);
            decoded.insert(p.filename().string());
            return page_decodes_whole(p);
        });
        // The touched pages are still whole: a stamp that differs only causes a decoding and is no
        // fault in itself.
        EXPECT_TRUE(bad.empty());
        return decoded;
    };
    // Straight after the export all six stamps match, so nothing is decoded.
    EXPECT_EQ(decoded_by_the_kit(), std::set<std::string>{});

    // Page 2 written again as it was; page 5 replaced by a copy that keeps its time.
    write_bytes(page(2), read_bytes(page(2)));
    const fs::path copy = pages() / "copy.tmp";
    // The copy has the content, size and modification time of page 5, but it is a different file.
    // After the rename the page's stamp differs although the picture does not.
    fs::copy_file(page(5), copy);
    fs::last_write_time(copy, fs::last_write_time(page(5)));
    fs::rename(copy, page(5));
    EXPECT_EQ(decoded_by_the_kit(),
              (std::set<std::string>{page(2).filename().string(), page(5).filename().string()}));

    // The record of an earlier version names no page: every one is decoded, and the kit is made.
    auto record = nlohmann::json::parse(read_bytes(to_print / ".kev-export.json"));
    // Makes sure that the key is there under this name; otherwise the erase would do nothing and
    // the test would check an ordinary record.
    ASSERT_TRUE(record.contains("pages"));
    record.erase("pages");
    write_bytes(to_print / ".kev-export.json", record.dump());
    EXPECT_EQ(decoded_by_the_kit().size(), 6u);
    // A record without stamps costs time but does not block the kit: the layouts it names are
    // still enough to accept the pages.
    const Sent sent = run_kit();
    ASSERT_TRUE(sent.ok()) << sent.text();
}

// A signal from outside and a failure of the program itself need different advice, so the two are
// told apart by how the process ended and not by its code.
TEST_F(Finishing, AScribusEndedByASignalIsSaidToBeAndTheOldPagesStay) {
    mount(6);
    layout(6);
    ASSERT_TRUE(run_export().ok());
    const auto exported = tree(album / "to_print");
    env.set("KEV_STANDIN_KILL_SIGNAL", "9");
    for (int run = 1; run <= 2; ++run) {
        const Sent sent = run_export();
        // The code is the shell's usual sum for a signal, 128 + 9 = 137. The line about the signal
        // must stand before it.
        EXPECT_EQ(sent.text().rfind("Scribus остановлен сигналом 9 (SIGKILL) — его завершила "
                                    "система или другая программа; страницы этого запуска "
                                    "отброшены.\nScribus завершился с ошибкой (код 137). ",
                                    0),
                  0u)
            << sent.text();
        EXPECT_TRUE(sent.text().ends_with("\nПроверьте, что макеты не повреждены.")) << run;
        // The pages of the ended run are dropped whole, and the earlier export stays as it was
        // after both runs.
        EXPECT_EQ(tree(album / "to_print"), exported) << run;
    }
    // A program that exits with 137 by itself was not ended by a signal.
    env.set("KEV_STANDIN_KILL_SIGNAL", std::nullopt);
    write_bytes(base.path() / "bin" / "scribus", "#!/bin/sh\nexit 137\n");
    const Sent own = run_export();
    // The text begins with the code at once, without the line about a signal, though the number is
    // again 137.
    EXPECT_EQ(own.text().rfind("Scribus завершился с ошибкой (код 137). ", 0), 0u) << own.text();
}

// The script only reports that an image could not be written. The cause found on the disk must
// stand before that line, because it tells the user what to do.
TEST_F(Finishing, AnExportOnAFullDiskSaysSoBeforeTheScriptsLineAndKeepsTheOldPages) {
    mount(6);
    layout(6);
    ASSERT_TRUE(run_export().ok());
    const auto exported = tree(album / "to_print");
    const std::uintmax_t page_size = fs::file_size(page(1));
    picture("v2", 2);
    if (disk->mounted())
        disk->leave_room(page_size * 3 / 2);
    for (int run = 1; run <= 2; ++run) {
        Sent sent;
        {
            // Set only around the export and lifted at the end of the block. Half a page is too
            // little for a page to be written, much as on a full disk.
            std::optional<FileSizeLimit> limit;
            if (!disk->mounted())
                limit.emplace(page_size / 2);
            sent = run_export();
        }
        // Each way of failing has its own heading: no room on the mounted disk, a file too large
        // under the limit. Only the first advises making room.
        const std::string head =
            disk->mounted() ? "Диск заполнен: в папке " + album.string() +
                                  " нет места для страниц (на диске нет места) — освободите "
                                  "место и повторите экспорт.\n"
                            : "Страницы не записываются в папку " + album.string() +
                                  ": файл слишком большой.\n";
        EXPECT_EQ(sent.text().rfind(head + "Скрипт экспорта завершился с ошибкой: "
                                           "scribus.ScribusException: Failed to export image\n",
                                    0),
                  0u)
            << sent.text();
        // New pages replace the old ones only after a whole export, so both failed runs leave
        // to_print as it was.
        EXPECT_EQ(tree(album / "to_print"), exported) << run;
    }
    if (disk->mounted())
        disk->make_room();
    // With room again, the same export succeeds without any cleaning up after the failed runs.
    const Sent sent = run_export();
    EXPECT_TRUE(sent.ok()) << sent.text();
}

// Links planted where a step deletes or moves files, each leading out of the order: the step
// never deletes, moves or writes anything there.
struct PlantedLink {
    const char* name;
    const char* at;  // below the order's album folder
    // Takes the base fixture because PlantedLinks is declared further down. The table's lambdas
    // cast it to PlantedLinks, which holds as long as only that fixture uses this table.
    std::function<void(Finishing&)> before;
    std::function<Sent(Finishing&)> step;
    const char* says;  // a part of the final text or of a log line
    // Whether the step as a whole succeeds. If not, the album must also be unchanged, link
    // included.
    bool ok;
};

// Gives GoogleTest the case's name to print; the struct holds functions, which have no readable
// form.
void PrintTo(const PlantedLink& l, std::ostream* os) {
    *os << l.name;
}

// Gives the table's lambdas, which are no members, a way to the fixture's steps, and adds the two
// steps from other parts of the program that also move files in the album.
class PlantedLinks : public Finishing, public ::testing::WithParamInterface<PlantedLink> {
  public:
    // Public for the table's steps.
    Sent export_step() { return run_export(); }
    Sent kit_step() { return run_kit(); }
    Sent upload_step() { return run_upload(); }
    Sent download_step() {
        return run_op([&](const OpSender& s) {
            retouch::download_ai_results(*client, ActiveOrder{order, ALBUM}, s);
        });
    }
    Sent teachers_step() {
        return run_op([&](const OpSender& s) {
            files::copy_teacher_photos(*client, ActiveOrder{order, ALBUM}, s);
        });
    }
    void exported() { kit_made_and_pages_exported_again(); }
    // The service offers a processed picture for A.jpg while the shot itself still lies in jpg.
    // The download then has to put the shot into jpg.bak, the place where the link is planted.
    void processed_photo_ready() {
        write_bytes(album / "jpg" / "A.jpg", "A as shot");
        services.primary.route(
            "GET", "/api/5/jpg/ready",
            standin::Reply::json(
                R"([{"filename":"p1.jpg","original_name":"A.jpg","photo_id":1}])"));
        services.primary.route(
            "GET", "/ai/out/p1.jpg",
            standin::Reply::text(standin::tiny_jpeg_with_comment("processed"), 200, "image/jpeg"));
    }
    // Builds the state in which the copying of teachers' photos must set a finished frame aside in
    // jpg.replaced. The order of the steps matters: a first copy, then the processing, then a
    // different shot in the shoot's folder.
    void reshoot_over_processed_frame() {
        const nlohmann::json list = nlohmann::json::array(
            {{{"src", "capturedphotos/Demo/jpg/A.*"}, {"dst", "album/jpg/A.jpg"}}});
        services.site.route("GET", "/api/5/copyfilessotr", standin::Reply::json(list.dump()));
        // The copy that made the frame is on record: only then is the later shot a reshoot.
        const fs::path shoot = order / "capturedphotos" / "Demo" / "jpg" / "A.jpg";
        write_bytes(shoot, "shot");
        ASSERT_TRUE(teachers_step().ok());
        fs::create_directories(album / "jpg.bak");
        // Leaves the album as processing would: the shot in reserve in jpg.bak and the retouched
        // frame under its name in jpg.
        fs::rename(album / "jpg" / "A.jpg", album / "jpg.bak" / "A.jpg");
        write_bytes(album / "jpg" / "A.jpg", "retouched");
        // Other bytes than the first shot, which makes the file a reshoot and not the same photo
        // met again.
        write_bytes(shoot, "reshoot");
    }
    fs::path outside() const { return base.path() / "outside"; }
};

// The case's state is prepared first and the link planted over it, so the step meets the link
// where it expects its own file or folder. Then the step runs twice, and the link's target is
// compared after each run.
TEST_P(PlantedLinks, NothingOutsideTheOrderChanges) {
    const auto& c = GetParam();
    c.before(*this);
    // Carries the name of one of the order's pages, so a step that followed the link would find a
    // file it could take for its own and delete, move or overwrite.
    write_bytes(outside() / "11А_7_21-1.jpg", test::tagged_jpeg("not the order's"));
    const fs::path link = album / c.at;
    std::error_code ec;
    // Clears what the preparation put at this place, so that the link can be made there. The error
    // code is ignored, since for some cases there may be nothing to remove.
    fs::remove_all(link, ec);
    // A path that ends in .jpg becomes a link to the file, the others become links to the folder.
    if (std::string(c.at).ends_with(".jpg"))
        fs::create_symlink(outside() / "11А_7_21-1.jpg", link);
    else
        fs::create_directory_symlink(outside(), link);
    const auto before = tree(outside());
    // Taken after the link is planted, so the link belongs to the state that a refused step must
    // keep.
    const auto order_before = tree(album);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const Sent sent = c.step(*this);
        EXPECT_EQ(sent.ok(), c.ok) << sent.text();
        // A second download finds the shot already taken for an earlier photo of the service
        // and sets it aside inside the order: only the first run meets the link.
        EXPECT_TRUE(run == 2 || sent.text().find(c.says) != std::string::npos ||
                    sent.logged_containing(c.says))
            << sent.text();
        EXPECT_EQ(tree(outside()), before);
        // Steps that succeed are free to change the order, so for them only the outside folder is
        // compared.
        if (!c.ok) {
            // Refused: nothing of the order moved either.
            EXPECT_EQ(tree(album), order_before);
        }
    }
    // Holds for all the cases, the upload's included: a page that is a link is not counted, which
    // leaves five of six and stops the upload before anything is sent.
    EXPECT_EQ(uploads(), 0u);
}

const std::string LINK_REFUSED = " — ссылка или файл, а не папка";

// Three cases succeed in spite of the link: the export completes with its six pages, while the
// download and the teachers' copy report the linked folder and go on. The other three are refused
// as a whole, because the link stands in for a folder or a page that the step cannot do without.
INSTANTIATE_TEST_SUITE_P(
    Steps, PlantedLinks,
    ::testing::Values(
        PlantedLink{"export_an_old_page_that_is_a_link", "to_print/link.jpg",
                    [](Finishing& f) { static_cast<PlantedLinks&>(f).exported(); },
                    [](Finishing& f) { return static_cast<PlantedLinks&>(f).export_step(); },
                    "Экспорт завершён: 6 JPG в album\\to_print.", true},
        PlantedLink{"export_an_album_folder_that_is_a_link", "to_print/11А_7_21",
                    [](Finishing& f) { static_cast<PlantedLinks&>(f).exported(); },
                    [](Finishing& f) { return static_cast<PlantedLinks&>(f).export_step(); },
                    "11А_7_21 — ссылка или файл, а не папка.", false},
        PlantedLink{"kit_folder_that_is_a_link", "!ready_to_print",
                    [](Finishing& f) { static_cast<PlantedLinks&>(f).exported(); },
                    [](Finishing& f) { return static_cast<PlantedLinks&>(f).kit_step(); },
                    "!ready_to_print — ссылка или файл, а не папка. Прежний комплект не тронут.",
                    false},
        PlantedLink{"upload_a_page_that_is_a_link", "to_print/11А_7_21/11А_7_21-1.jpg",
                    [](Finishing& f) { static_cast<PlantedLinks&>(f).exported(); },
                    [](Finishing& f) { return static_cast<PlantedLinks&>(f).upload_step(); },
                    "11А_7_21 (группа глянец\\6): 5 страниц из 6 — выполните", false},
        PlantedLink{"aidownload_reserve_that_is_a_link", "jpg.bak",
                    [](Finishing& f) { static_cast<PlantedLinks&>(f).processed_photo_ready(); },
                    [](Finishing& f) { return static_cast<PlantedLinks&>(f).download_step(); },
                    "jpg.bak — ссылка или файл, а не папка", true},
        PlantedLink{
            "copyteachers_replaced_folder_that_is_a_link", "jpg.replaced",
            [](Finishing& f) { static_cast<PlantedLinks&>(f).reshoot_over_processed_frame(); },
            [](Finishing& f) { return static_cast<PlantedLinks&>(f).teachers_step(); },
            "jpg.replaced — ссылка или файл, а не папка", true}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace kev::ops::layouts
