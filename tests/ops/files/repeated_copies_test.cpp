// The copies run again over an order the studio has worked on: its edits, a changed
// selection and what a killed copy left. Each step runs twice; no byte the studio made is
// lost, and the folders hold exactly what the current lists name.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <tuple>

#include "copy_steps_fixture.h"
#include "files_test_support.h"
#include "ops/files/children_copy.h"
#include "ops/files/copy_lock.h"
#include "ops/files/layout_record.h"
#include "ops/files/selection_layout.h"
#include "ops/files/studio_edits.h"
#include "ops/files/teacher_copy.h"
#include "ops/files/teacher_portraits.h"
#include "ops/retouch/frames.h"

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::Reply;
using test::files_below;
using test::read_bytes;
using test::write_bytes;

// The names of the files directly or at any depth below dir.
std::set<std::string> names_below(const fs::path& dir) {
    // The set leaves out the bytes that files_below returns with each name, so a test compares a
    // folder's whole content with one expected set: an extra file fails it just as a missing one
    // does.
    std::set<std::string> out;
    for (const auto& [name, bytes] : files_below(dir))
        out.insert(name);
    return out;
}

// Gives the copy steps a small order with a known answer for each of four lists: children,
// teachers, layout and portraits. The source files hold different short texts in place of images,
// so the bytes of a target tell which source it came from.
class RepeatedCopiesTest : public test::CopyStepsFixture {
  public:
    // The base folder belongs to the fixture and exists before catalog is initialised from it. The
    // lists registered here are the defaults; a test that needs another selection registers its
    // own answer before it calls the step.
    RepeatedCopiesTest() : catalog(base.path() / "catalog") {
        fs::create_directories(catalog);
        write_bytes(order / "capturedphotos/Demo/jpg/IMG_0003.jpg", "shot 3");
        write_bytes(order / "capturedphotos/Demo/jpg/IMG_0009.jpg", "teacher shot");
        services.site.route("GET", "/api/5/copyfiles",
                            Reply::json(json::array({{{"src", "capturedphotos/Demo/jpg/IMG_0003.*"},
                                                      {"dst", "album/jpg/IMG_0003.jpg"}}})
                                            .dump()));
        services.site.route(
            "GET", "/api/5/copyfilessotr",
            Reply::json(json::array({{{"src", "capturedphotos/Demo/jpg/IMG_0009.*"},
                                      {"dst", "album/jpg/Учитель Иванова А.Б.jpg"}}})
                            .dump()));
        // Four frames lie in album/jpg, but the first layout names just 0011 and 0012. Later
        // layouts take up 0013 and 0014, and IMG_0099 is never written, so that it can play the
        // missing source.
        write_bytes(order / "album/jpg/IMG_0011.jpg", "child 11");
        write_bytes(order / "album/jpg/IMG_0012.jpg", "child 12");
        write_bytes(order / "album/jpg/IMG_0013.jpg", "child 13");
        write_bytes(order / "album/jpg/IMG_0014.jpg", "child 14");
        layout("11А", {{"IMG_0011", "Борисов Иван"}, {"IMG_0012", "Алексеева Мария"}});
        write_bytes(catalog / "teachers/Орлов Павел Сергеевич.jpg", "portrait Орлов");
        write_bytes(catalog / "teachers/Смирнова.jpg", "portrait Смирнова");
        portraits({"Орлов Павел Сергеевич", "Смирнова Елена"});
    }
    // Registers the layout answer for one class: a folder to make, the text of its mount.json and
    // one photo per pair. For class 11А the pair IMG_0011 and "Борисов Иван" becomes src
    // "album/jpg/IMG_0011.*" and dst "album/fiolist/11А/Борисов Иван.jpg". Nothing on disk changes
    // until the next copysort().
    void layout(const std::string& klass,
                const std::vector<std::pair<std::string, std::string>>& children) {
        const std::string folder = "album/fiolist/" + klass;
        json photos = json::array();
        for (const auto& [frame, child] : children)
            photos.push_back(
                {{"src", "album/jpg/" + frame + ".*"}, {"dst", folder + "/" + child + ".jpg"}});
        services.site.route(
            "GET", "/api/5/copysort",
            Reply::json(json{
                {"mkdir", json::array({folder})},
                {"mount", {{folder + "/mount.json", "{\"name_album\":\"" + klass + "\"}"}}},
                {"photos",
                 photos}}.dump()));
    }
    // Registers the portraits answer. Смирнова's source carries a shorter name than her target, so
    // the copy has to follow the list's src and dst rather than expect equal names. The makevins
    // part ends up as makevins.json beside the portraits, and checks of that folder must count it.
    void portraits(const std::vector<std::string>& teachers) {
        json files = json::array();
        for (const auto& t : teachers)
            files.push_back({{"src", t == "Смирнова Елена" ? "teachers/Смирнова.jpg"
                                                           : "teachers/" + t + ".jpg"},
                             {"dst", "album/sotr_photos/" + t + ".jpg"}});
        services.site.route("GET", "/api/5/copysortfilessotr",
                            Reply::json(json{{"files", files}, {"makevins", {{"n", 1}}}}.dump()));
    }

    fs::path catalog;
};

using Step = std::function<test::Sent(RepeatedCopiesTest&)>;

// Each step goes through one sequence: a first copy, a repeat over its own copy, then a studio
// edit and two more runs. The first of those moves the edit into the .replaced folder and restores
// the source's bytes; the second meets the program's own copy again and must leave the saved edit
// alone.
TEST_F(RepeatedCopiesTest, AFileTheStudioEditedIsSetAsideBeforeTheNewCopy) {
    struct Case {
        const char* what;
        Step step;
        const char* target;  // below album
        const char* aside;   // below album, where the edit goes
    };
    // A pointer to a member function fits Step because std::function calls it on the fixture
    // passed as its argument. The aside path keeps the subfolder, so an edit in fiolist/11А goes
    // to fiolist.replaced/11А and not to the top of the replaced folder.
    const Case cases[] = {
        {"children", &RepeatedCopiesTest::children, "jpg/IMG_0003.jpg",
         "jpg.replaced/IMG_0003 (изменён).jpg"},
        {"teachers", &RepeatedCopiesTest::teachers, "jpg/Учитель Иванова А.Б.jpg",
         "jpg.replaced/Учитель Иванова А.Б (изменён).jpg"},
        {"layout", &RepeatedCopiesTest::copysort, "fiolist/11А/Борисов Иван.jpg",
         "fiolist.replaced/11А/Борисов Иван (изменён).jpg"},
        {"portraits", &RepeatedCopiesTest::copysotr, "sotr_photos/Орлов Павел Сергеевич.jpg",
         "sotr_photos.replaced/Орлов Павел Сергеевич (изменён).jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both laid-out folders are cleared so that a case starts from a fresh copy. The album/jpg
        // folder has to stay, since the layout step takes its photos from there.
        fs::remove_all(order / "album" / "fiolist");
        fs::remove_all(order / "album" / "sotr_photos");
        const fs::path target = order / "album" / c.target;
        ASSERT_TRUE(c.step(*this).ok());
        // The bytes of the first copy are the reference: after an edit the target must return to
        // exactly these.
        const std::string copied = read_bytes(target);
        // The program's own copy is written over again without a word.
        auto again = c.step(*this);
        ASSERT_TRUE(again.ok()) << again.text();
        EXPECT_FALSE(again.logged_containing("изменён после копирования"));
        EXPECT_FALSE(fs::exists(order / "album" / c.aside));

        write_bytes(target, "edited in the studio");
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            auto sent = c.step(*this);
            ASSERT_TRUE(sent.ok()) << sent.text();
            EXPECT_EQ(read_bytes(target), copied);
            EXPECT_EQ(read_bytes(order / "album" / c.aside), "edited in the studio");
            const std::string line = "1 изменённый файл сохранён в папках .replaced.\n";
            // Comparing with run == 1 checks both directions: the line must appear after the first
            // run and must be absent after the second, when nothing was edited since the last
            // copy.
            EXPECT_EQ(sent.text().find(line) != std::string::npos, run == 1) << sent.text();
            std::string aside_text = std::string("album/") + c.aside;
            // The log writes paths with backslashes while the table uses forward slashes.
            // Replacing single bytes cannot damage the Cyrillic names, because in UTF-8 no byte of
            // a multibyte letter equals '/'.
            std::replace(aside_text.begin(), aside_text.end(), '/', '\\');
            std::string target_text = std::string("album/") + c.target;
            std::replace(target_text.begin(), target_text.end(), '/', '\\');
            EXPECT_EQ(sent.logged("Файл " + target_text +
                                  " изменён после копирования — сохранён как " + aside_text + "."),
                      run == 1)
                << ::testing::PrintToString(sent.logs());
        }
        fs::remove(order / "album" / c.aside);
    }
}

// The service's AI photo that came where no frame stood, and the studio's touch-up of it, are
// processed frames: the teacher's shot never goes over them, also when the placement note was
// cut by a kill.
TEST_F(RepeatedCopiesTest, TheServicesPhotoAndItsTouchUpAreNeverWrittenOver) {
    const std::string name = "Учитель Иванова А.Б.jpg";
    const fs::path frame = order / "album/jpg" / name;
    // dump() writes the keys in alphabetical order, so the line begins with the id, followed by
    // the name; the cuts below depend on that. The hash "00" and the size 5 do not describe the
    // bytes put in the frame, as after a touch-up, so the frame must be recognised without them
    // matching.
    const std::string line =
        json{{"id", name}, {"name", name}, {"sha256", "00"}, {"size", 5}}.dump();
    struct Case {
        const char* what;
        std::string note;
    };
    // The cuts stop at different places. Twenty bytes are the seven of {"id":" and thirteen of the
    // name, which ends inside the seventh Cyrillic letter, so the tail is not even whole UTF-8.
    // Cutting at ".jpg" plus 5 keeps the whole id with its closing quote but no name key. The last
    // case has the same cut text, this time after a complete line and closed by a newline.
    const Case cases[] = {
        {"noted", line + "\n"},
        {"noted, then a line cut by a kill", line + "\n" + line.substr(0, 20)},
        {"only a cut line", line.substr(0, line.find(".jpg") + 5)},
        {"cut in the middle of the note",
         "{\"id\":\"x.jpg\",\"name\":\"x.jpg\",\"sha256\":\"00\",\"size\":1}\n" +
             line.substr(0, line.find(",\"name\"")) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the whole album also drops the copy record and the reserve of the case before,
        // so the note alone can tell the step what this frame is.
        fs::remove_all(order / "album");
        write_bytes(order / "album/ai_placed.jsonl", c.note);
        write_bytes(frame, "the service's photo, touched up");
        for (int run = 1; run <= 2; ++run) {
            auto sent = teachers();
            ASSERT_TRUE(sent.ok()) << sent.text();
            EXPECT_EQ(read_bytes(frame), "the service's photo, touched up");
            // The teacher's shot is not lost when the frame is kept: it goes to the reserve in
            // jpg.bak under the same name. The second run must find the same state and report the
            // frame again.
            EXPECT_EQ(read_bytes(order / "album/jpg.bak" / name), "teacher shot");
            EXPECT_NE(sent.text().find("1 обработанный кадр оставлен как есть."),
                      std::string::npos);
        }
        // The kept photo must not count as a new frame either, or the next retouch would send it.
        EXPECT_TRUE(retouch::list_retouch_frames(order).new_frames.empty());
    }
}

// The changes run one after another over the same folders, so each expected set includes what the
// earlier changes left. What the program laid out and the new list no longer names moves to
// fiolist.replaced with "(прежняя раскладка)" in its name; a file it never laid out stays where it
// is.
TEST_F(RepeatedCopiesTest, ANewSelectionSetsAsideWhatItNoLongerNames) {
    struct Change {
        const char* what;
        std::function<void(RepeatedCopiesTest&)> apply;
        std::set<std::string> fiolist;   // what album/fiolist holds afterwards
        std::set<std::string> replaced;  // and album/fiolist.replaced
        // Counts moved files, mount.json included: renaming class 11А to 11Б moves its mount.json
        // and three photos, which gives 4. A second run has nothing left to move, so the test
        // expects 0 there.
        std::uint64_t swept;             // the first run's count
        std::string unfilled = {};       // the final text's line of names left without a photo
    };
    const std::vector<Change> changes = {
        {"one deselected, one renamed, one added",
         [](RepeatedCopiesTest& t) {
             t.layout("11А", {{"IMG_0011", "Борисов Иван"},
                              {"IMG_0012", "Алексеева Анна"},
                              {"IMG_0013", "Егоров Пётр"}});
         },
         {"11А/mount.json", "11А/Борисов Иван.jpg", "11А/Алексеева Анна.jpg", "11А/Егоров Пётр.jpg",
          "11А/своё.jpg"},
         {"11А/Алексеева Мария (прежняя раскладка).jpg"},
         1},
        {"the class renamed",
         [](RepeatedCopiesTest& t) {
             t.layout("11Б", {{"IMG_0011", "Борисов Иван"}, {"IMG_0014", "Зайцев Лев"}});
         },
         {"11Б/mount.json", "11Б/Борисов Иван.jpg", "11Б/Зайцев Лев.jpg", "11А/своё.jpg"},
         {"11А/Алексеева Мария (прежняя раскладка).jpg", "11А/mount (прежняя раскладка).json",
          "11А/Борисов Иван (прежняя раскладка).jpg", "11А/Алексеева Анна (прежняя раскладка).jpg",
          "11А/Егоров Пётр (прежняя раскладка).jpg"},
         4},
        {"a child's new frame missing: the earlier one never passes for it",
         [](RepeatedCopiesTest& t) {
             t.layout("11Б", {{"IMG_0011", "Борисов Иван"}, {"IMG_0099", "Зайцев Лев"}});
         },
         {"11Б/mount.json", "11Б/Борисов Иван.jpg", "11А/своё.jpg"},
         {"11А/Алексеева Мария (прежняя раскладка).jpg", "11А/mount (прежняя раскладка).json",
          "11А/Борисов Иван (прежняя раскладка).jpg", "11А/Алексеева Анна (прежняя раскладка).jpg",
          "11А/Егоров Пётр (прежняя раскладка).jpg", "11Б/Зайцев Лев (прежняя раскладка).jpg"},
         1,
         "Без фото (нет файла-источника): album\\fiolist\\11Б\\Зайцев Лев.jpg.\n"},
    };
    ASSERT_TRUE(copysort().ok());
    // This file is written after the first layout, so the layout note does not name it. It must
    // survive each change, even the one that leaves no other file in 11А.
    write_bytes(order / "album/fiolist/11А/своё.jpg", "the studio's own");  // never laid out
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        c.apply(*this);
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            auto sent = copysort();
            ASSERT_TRUE(sent.ok()) << sent.text();
            EXPECT_EQ(names_below(order / "album/fiolist"), c.fiolist);
            EXPECT_EQ(names_below(order / "album/fiolist.replaced"), c.replaced);
            const std::uint64_t swept = run == 1 ? c.swept : 0;
            EXPECT_EQ(sent.text().find("Из прежней раскладки") != std::string::npos, swept > 0)
                << sent.text();
            if (swept > 0) {
                // The spaces around the number keep it from matching as part of a longer one, such
                // as the 1 in 11.
                EXPECT_NE(sent.text().find(fmt::format(" {} ", swept)), std::string::npos);
            }
            EXPECT_EQ(read_laid_out(order / "album/fiolist")->count("11А/своё"), 0u);
            // The builds send what the note names: only what this layout placed.
            std::set<std::string> noted;
            // The note holds names without extension, so "11Б/Борисов Иван.jpg" is expected as
            // "11Б/Борисов Иван" and mount.json as "11Б/mount". The studio's own file is left out,
            // because the program did not place it.
            for (const auto& name : c.fiolist)
                if (name != "11А/своё.jpg")
                    noted.insert(name.substr(0, name.rfind('.')));
            EXPECT_EQ(*read_laid_out(order / "album/fiolist"), noted);
            // Unlike the count of moved files, the missing photo is reported on both runs, since
            // its source is still absent.
            EXPECT_EQ(sent.text().find("Без фото") != std::string::npos, !c.unfilled.empty());
            if (!c.unfilled.empty()) {
                EXPECT_NE(sent.text().find(c.unfilled), std::string::npos) << sent.text();
            }
        }
        // The earlier photo of Зайцев Лев came from IMG_0014. It must leave the class folder
        // although the new list still names the child, because its bytes belong to another frame
        // than the one now chosen.
        if (!c.unfilled.empty()) {
            EXPECT_EQ(read_bytes(order / "album/fiolist.replaced/11Б/Зайцев Лев (прежняя "
                                         "раскладка).jpg"),
                      "child 14");
        }
    }
    EXPECT_EQ(read_bytes(order / "album/fiolist/11А/своё.jpg"), "the studio's own");
}

// The preview is not in the list, yet it shares its stem with a portrait that is, so it stays.
// Смирнова's portrait is no longer listed and moves aside once; the second run must neither move
// nor log it again.
TEST_F(RepeatedCopiesTest, ADroppedTeachersPortraitIsSetAsideAndAPreviewStaysBesideItsPortrait) {
    ASSERT_TRUE(copysotr().ok());
    write_bytes(order / "album/sotr_photos/Орлов Павел Сергеевич.webp", "preview");
    portraits({"Орлов Павел Сергеевич"});
    for (int run = 1; run <= 2; ++run) {
        auto sent = copysotr();
        ASSERT_TRUE(sent.ok()) << sent.text();
        EXPECT_EQ(names_below(order / "album/sotr_photos"),
                  (std::set<std::string>{"Орлов Павел Сергеевич.jpg", "Орлов Павел Сергеевич.webp",
                                         "makevins.json"}));
        EXPECT_EQ(names_below(order / "album/sotr_photos.replaced"),
                  std::set<std::string>{"Смирнова Елена (прежняя раскладка).jpg"});
        EXPECT_EQ(sent.logged("album\\sotr_photos\\Смирнова Елена.jpg нет в новой раскладке — "
                              "перенесён в album\\sotr_photos.replaced\\Смирнова Елена (прежняя "
                              "раскладка).jpg."),
                  run == 1);
    }
}

// A killed copy's temporaries go at the next copy, and no wildcard takes one for a source;
// while another copy runs they are its own, live ones, and stay.
TEST_F(RepeatedCopiesTest, StaleTemporariesGoAndNoWildcardMatchesOne) {
    const char* const TMP = ".kev-0123456789abcdef.tmp";
    // The folders cover more than the two steps called below work on: the temporary in fiolist/11А
    // has to go although copysort() is not run here.
    const std::vector<fs::path> planted = {
        order / "album/cr3" / TMP, order / "album/jpg" / TMP, order / "album/fiolist/11А" / TMP,
        order / "album/sotr_photos" / TMP, order / "album/sotr_photos/Смирнова Елена.jpg.tmp",
        // the layout notes' and the copy record's, and the workbook's
        order / "album" / TMP, order / TMP};
    // The wildcard covers everything in album/cr3, where a temporary lies beside IMG_1.CR3. The
    // target takes the extension of the source that was chosen, so x.CR3 as the sole file in
    // album/raw proves that the temporary was passed over.
    services.site.route(
        "GET", "/api/5/copyfiles",
        Reply::json(json::array({{{"src", "album/cr3/*"}, {"dst", "album/raw/x.jpg"}}}).dump()));
    for (bool other_copy_runs : {true, false}) {
        SCOPED_TRACE(other_copy_runs);
        {
            // The lock stands for another running copy and is held through both steps. The inner
            // block destroys it before the files are checked and before the second pass, which has
            // to run without it.
            std::optional<CopyRunLock> other;
            if (other_copy_runs)
                other.emplace(order);
            // Written anew in each pass, so both start with the same leftovers whatever the
            // previous pass removed.
            for (const auto& p : planted)
                write_bytes(p, "partial");
            write_bytes(order / "album/cr3/IMG_1.CR3", "raw");
            auto sent = children();
            ASSERT_TRUE(sent.ok()) << sent.text();
            EXPECT_EQ(names_below(order / "album/raw"), std::set<std::string>{"x.CR3"});
            EXPECT_TRUE(copysotr().ok());
        }
        for (const auto& p : planted) {
            // A download's own temporary has a name of its run: an older "X.jpg.tmp" is
            // nobody's to replace.
            const bool stays = other_copy_runs || p.filename().native().ends_with(".jpg.tmp");
            EXPECT_EQ(fs::exists(p), stays) << p;
        }
    }
}

// Russian picks the word form by the last digits: 1 and 21 take the singular, 3 takes the form for
// two to four, and 11 takes the plural form in spite of its final 1. The verb changes with the
// noun. Zero gives an empty string, so a caller can append the line without a check of its own.
TEST(RepeatedCopiesLines, AgreeWithTheCount) {
    const std::tuple<std::uint64_t, const char*, const char*> cases[] = {
        {0, "", ""},
        {1, "1 изменённый файл сохранён в папках .replaced.\n",
         "Из прежней раскладки убран 1 файл (в album\\fiolist.replaced).\n"},
        {3, "3 изменённых файла сохранены в папках .replaced.\n",
         "Из прежней раскладки убраны 3 файла (в album\\fiolist.replaced).\n"},
        {11, "11 изменённых файлов сохранены в папках .replaced.\n",
         "Из прежней раскладки убраны 11 файлов (в album\\fiolist.replaced).\n"},
        {21, "21 изменённый файл сохранён в папках .replaced.\n",
         "Из прежней раскладки убран 21 файл (в album\\fiolist.replaced).\n"},
    };
    for (const auto& [n, edited, earlier] : cases) {
        EXPECT_EQ(edited_files_line(n), edited) << n;
        EXPECT_EQ(earlier_layout_line(n, "album\\fiolist.replaced"), earlier) << n;
    }
}

}  // namespace
}  // namespace kev::ops::files
