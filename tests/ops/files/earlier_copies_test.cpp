// A copy run again after a source changed: its own earlier copy is known by the order's copy
// record, not by the current source, so the service's AI photo, a reshoot or a frame touched
// up by hand never reads as the studio's edit; the earlier copy goes aside (as a former shot)
// only where no other copy of it is kept. Every case runs its step twice.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>

#include "copy_steps_fixture.h"
#include "files_test_support.h"
#include "ops/engine/file_safety.h"
#include "ops/files/children_copy.h"
#include "ops/files/copy_record.h"
#include "ops/files/placement_record.h"
#include "ops/files/selection_layout.h"
#include "ops/files/teacher_copy.h"
#include "ops/files/teacher_portraits.h"
#include "util/digest.h"

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::Reply;
using test::files_below;
using test::read_bytes;
using test::write_bytes;

const std::string CHILD_FRAME = "IMG_0001.jpg";
const std::string TEACHER_FRAME = "Учитель Соколова А.И.jpg";

std::string shown(std::string place) {
    std::replace(place.begin(), place.end(), '/', '\\');
    return place;
}

class EarlierCopiesTest : public test::CopyStepsFixture {
  public:
    EarlierCopiesTest() {
        services.site.route("GET", "/api/5/copyfiles",
                            Reply::json(json::array({{{"src", "capturedphotos/Demo/jpg/IMG_0001.*"},
                                                      {"dst", "album/jpg/IMG_0001.jpg"}}})
                                            .dump()));
        services.site.route("GET", "/api/5/copyfilessotr",
                            Reply::json(json::array({{{"src", "capturedphotos/Demo/jpg/IMG_0009.*"},
                                                      {"dst", "album/jpg/" + TEACHER_FRAME}}})
                                            .dump()));
        services.site.route(
            "GET", "/api/5/copysort",
            Reply::json(json{{"mkdir", json::array({"album/fiolist/11А"})},
                             {"mount", {{"album/fiolist/11А/mount.json", "{}"}}},
                             {"photos", json::array({{{"src", "album/jpg/IMG_0001.*"},
                                                      {"dst",
                                                       "album/fiolist/11А/Алексеева "
                                                       "Мария.jpg"}}})}}
                            .dump()));
        services.site.route(
            "GET", "/api/5/copysortfilessotr",
            Reply::json(json{{"files", json::array({{{"src", "album/jpg/" + TEACHER_FRAME},
                                                     {"dst",
                                                      "album/sotr_photos/Соколова Анна "
                                                      "Игоревна.jpg"}}})},
                             {"makevins", {{"n", 1}}}}
                            .dump()));
    }

    fs::path at(const std::string& below) const { return order / below; }
    fs::path frames() const { return order / "album/jpg"; }

    // What the retouch leaves: the shot in the reserve, the retouched frame in its place.
    void retouch(const std::string& name) {
        fs::create_directories(order / "album/jpg.bak");
        fs::rename(frames() / name, order / "album/jpg.bak" / name);
        write_bytes(frames() / name, "retouched " + name);
    }

    // What the background download leaves: the frame aside (its shot into the reserve when it
    // has none), the service's photo in its place and noted.
    void place_ai_photo(const std::string& name) {
        const fs::path frame = frames() / name;
        if (fs::exists(order / "album/jpg.bak" / name)) {
            ASSERT_TRUE(set_aside(frame, order / "album/jpg.replaced", " (заменён)").ok());
        } else {
            fs::create_directories(order / "album/jpg.bak");
            fs::rename(frame, order / "album/jpg.bak" / name);
        }
        const std::string bytes = "the service's crop of " + name;
        append_placement_line(ai_placement_record_of(frames()), name,
                              {name, bytes.size(), digest::sha256_hex(bytes)});
        write_bytes(frame, bytes);
    }

    void the_day_so_far(bool retouched) {
        fs::remove_all(order / "album");
        write_bytes(order / "capturedphotos/Demo/jpg/IMG_0001.jpg", "shot 1");
        write_bytes(order / "capturedphotos/Demo/jpg/IMG_0009.jpg", "teacher shot");
        ASSERT_TRUE(children().ok());
        ASSERT_TRUE(teachers().ok());
        if (retouched) {
            retouch(CHILD_FRAME);
            retouch(TEACHER_FRAME);
        }
        ASSERT_TRUE(copysort().ok());
        ASSERT_TRUE(copysotr().ok());
    }
};

struct EarlierStep {
    const char* what;
    std::function<test::Sent(EarlierCopiesTest&)> run;
    bool frames;             // writes album/jpg from the shoot (else lays out album/jpg)
    std::string frame;       // the frame of album/jpg it copies or lays out
    std::string shot;        // that frame's shot below capturedphotos/Demo/jpg
    std::string target;      // below the order folder
    std::string aside_dir;   // below the order folder
    std::string aside_stem;  // the target's stem as set aside, below aside_dir
};

struct EarlierChange {
    const char* what;
    bool retouched;  // the frames were retouched before the layouts
    // Applies the change before the step runs twice.
    std::function<void(EarlierCopiesTest&, const EarlierStep&)> apply;
    // What the target holds afterwards; what was set aside, under which tag ("" for nothing);
    // whether the frame is kept as processed.
    std::function<std::string(const EarlierStep&)> content;
    std::string tag;
    std::function<std::string(const EarlierStep&)> aside_bytes;
    bool kept_frame = false;
};

TEST_F(EarlierCopiesTest, ASourceChangedSinceTheLastCopy) {
    const std::vector<EarlierStep> steps = {
        {"Фото детей", &EarlierCopiesTest::children, true, CHILD_FRAME, "IMG_0001.jpg",
         "album/jpg/IMG_0001.jpg", "album/jpg.replaced", "IMG_0001"},
        {"Фото учителей", &EarlierCopiesTest::teachers, true, TEACHER_FRAME, "IMG_0009.jpg",
         "album/jpg/" + TEACHER_FRAME, "album/jpg.replaced", "Учитель Соколова А.И"},
        {"Выбранные фотографии", &EarlierCopiesTest::copysort, false, CHILD_FRAME, "IMG_0001.jpg",
         "album/fiolist/11А/Алексеева Мария.jpg", "album/fiolist.replaced", "11А/Алексеева Мария"},
        {"Портреты учителей", &EarlierCopiesTest::copysotr, false, TEACHER_FRAME, "IMG_0009.jpg",
         "album/sotr_photos/Соколова Анна Игоревна.jpg", "album/sotr_photos.replaced",
         "Соколова Анна Игоревна"},
    };
    auto shoot = [](EarlierCopiesTest& t, const EarlierStep& s) {
        return t.at("capturedphotos/Demo/jpg/" + s.shot);
    };
    auto reshoot = [&shoot](EarlierCopiesTest& t, const EarlierStep& s) {
        write_bytes(shoot(t, s), "reshot " + s.shot);
        // The layouts take the reshoot once the copy of the frames brought it.
        if (!s.frames) {
            ASSERT_TRUE(t.children().ok());
            ASSERT_TRUE(t.teachers().ok());
        }
    };
    auto first_shot = [](const EarlierStep& s) {
        return std::string(s.shot == "IMG_0001.jpg" ? "shot 1" : "teacher shot");
    };
    auto reshot = [](const EarlierStep& s) { return "reshot " + s.shot; };
    const std::vector<EarlierChange> changes = {
        {"the service's AI photo placed over the retouched frame", true,
         [](EarlierCopiesTest& t, const EarlierStep& s) { t.place_ai_photo(s.frame); },
         [](const EarlierStep& s) { return "the service's crop of " + s.frame; }, "", nullptr,
         true},
        {"a reshoot", false, reshoot, reshot, " (прежний снимок)",
         [&](const EarlierStep& s) { return s.frames ? first_shot(s) : std::string(); }},
        {"the studio's edit", false,
         [](EarlierCopiesTest& t, const EarlierStep& s) { write_bytes(t.at(s.target), "edited"); },
         first_shot, " (изменён)", [](const EarlierStep&) { return std::string("edited"); }},
        {"a reshoot and the studio's edit", false,
         [&](EarlierCopiesTest& t, const EarlierStep& s) {
             reshoot(t, s);
             write_bytes(t.at(s.target), "edited");
         },
         reshot, " (изменён)", [](const EarlierStep&) { return std::string("edited"); }},
        {"the source touched up by hand", false,
         [&shoot](EarlierCopiesTest& t, const EarlierStep& s) {
             write_bytes(s.frames ? shoot(t, s) : t.frames() / s.frame, "touched up");
         },
         [](const EarlierStep&) { return std::string("touched up"); }, " (прежний снимок)",
         first_shot},
    };
    for (const auto& change : changes) {
        for (const auto& step : steps) {
            SCOPED_TRACE(fmt::format("{} × «{}»", change.what, step.what));
            the_day_so_far(change.retouched);
            change.apply(*this, step);
            // A reshoot seen only by the layouts leaves no mark of its own here.
            const std::string aside_bytes = change.aside_bytes ? change.aside_bytes(step) : "";
            const bool aside = !change.tag.empty() && !aside_bytes.empty();
            const std::string aside_name = step.aside_stem + change.tag + ".jpg";
            auto want_aside = files_below(order / step.aside_dir);
            if (aside)
                want_aside[aside_name] = aside_bytes;
            const std::string target_text = shown(step.target);
            const std::string aside_text = shown(step.aside_dir + "/" + aside_name);
            const std::string source_text = shown(
                step.frames ? "capturedphotos/Demo/jpg/" + step.shot : "album/jpg/" + step.frame);
            for (int run = 1; run <= 2; ++run) {
                SCOPED_TRACE(run);
                const auto sent = step.run(*this);
                ASSERT_TRUE(sent.ok()) << sent.text();
                const std::string logs = ::testing::PrintToString(sent.logs());
                EXPECT_EQ(read_bytes(order / step.target), change.content(step));
                EXPECT_EQ(files_below(order / step.aside_dir), want_aside);
                const bool edit = aside && change.tag == " (изменён)" && run == 1;
                const bool earlier = aside && change.tag == " (прежний снимок)" && run == 1;
                EXPECT_EQ(
                    sent.logged("Файл " + target_text +
                                " изменён после копирования — сохранён как " + aside_text + "."),
                    edit)
                    << logs;
                EXPECT_EQ(sent.logged("Источник " + source_text + " изменился — прежняя копия " +
                                      target_text + " сохранена как " + aside_text + "."),
                          earlier)
                    << logs;
                EXPECT_EQ(sent.logged_containing("изменён после копирования"), edit) << logs;
                EXPECT_EQ(sent.logged_containing("изменился — прежняя копия"), earlier) << logs;
                EXPECT_EQ(sent.text().find("1 изменённый файл сохранён в папках .replaced.\n") !=
                              std::string::npos,
                          edit)
                    << sent.text();
                EXPECT_EQ(sent.text().find("1 прежний снимок сохранён в папках .replaced.\n") !=
                              std::string::npos,
                          earlier)
                    << sent.text();
                if (step.frames) {
                    EXPECT_EQ(
                        sent.logged("Кадр " + step.frame + " уже обработан — оставлен как есть."),
                        change.kept_frame)
                        << logs;
                }
            }
        }
    }
}

// The record keeps what tells the program's copies apart, and no more: a repeated copy adds no
// line, and a copy that starts with no other running keeps per file the last line and those
// of the size the file has.
TEST_F(EarlierCopiesTest, TheRecordStaysSmall) {
    the_day_so_far(false);
    const fs::path record = order / "album" / COPY_RECORD_NAME;
    const std::string once = read_bytes(record);
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(children().ok());
        ASSERT_TRUE(copysort().ok());
    }
    EXPECT_EQ(read_bytes(record), once);
    write_bytes(order / "capturedphotos/Demo/jpg/IMG_0001.jpg", "reshot, longer");
    ASSERT_TRUE(children().ok());
    const std::string grown = read_bytes(record);
    EXPECT_GT(grown.size(), once.size());
    // The next copy finds no other running and drops the line of the former shot.
    ASSERT_TRUE(children().ok());
    EXPECT_LT(read_bytes(record).size(), grown.size());
    EXPECT_EQ(
        read_bytes(record).find("\"size\":6,\"src\":\"capturedphotos/Demo/jpg/IMG_0001.jpg\""),
        std::string::npos);
}

// A copy over the very bytes it would write rewrites nothing (a copy tool that kept no times
// changed only the time); the target still gets the source's time.
TEST_F(EarlierCopiesTest, TheSameBytesAreNotWrittenAgain) {
    the_day_so_far(false);
    const fs::path frame = frames() / CHILD_FRAME;
    const fs::path shot = order / "capturedphotos/Demo/jpg/IMG_0001.jpg";
    fs::last_write_time(frame, fs::last_write_time(shot) - std::chrono::hours(5));
    const auto mode = fs::status(frame).permissions();
    struct stat before {};
    ASSERT_EQ(::stat(frame.c_str(), &before), 0);
    const auto sent = children();
    ASSERT_TRUE(sent.ok()) << sent.text();
    EXPECT_NE(sent.text().find("файлов скопировано — 1"), std::string::npos) << sent.text();
    struct stat after {};
    ASSERT_EQ(::stat(frame.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fs::last_write_time(frame), fs::last_write_time(shot));
    EXPECT_EQ(fs::status(frame).permissions(), mode);
    EXPECT_EQ(read_bytes(frame), "shot 1");
}

}  // namespace
}  // namespace kev::ops::files
