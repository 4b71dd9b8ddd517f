// A copy into album/jpg over frames that a retouch or the service has processed: the
// processed frame survives the shot coming again, a new shot under its name sets it aside and
// is sent next, and no file of album/jpg, album/jpg.bak or album/jpg.replaced is lost.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <set>

#include "files_test_support.h"
#include "ops/files/children_copy.h"
#include "ops/files/copy_record.h"
#include "ops/files/copy_record_checked.h"
#include "ops/files/frame_standing.h"
#include "ops/files/processed_frames.h"
#include "ops/files/teacher_copy.h"
#include "ops/retouch/ai_download.h"
#include "ops/retouch/frames.h"
#include "standin/retouch_service.h"

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::Reply;
using test::files_below;
using test::read_bytes;
using test::write_bytes;

const char* const NONE = nullptr;

class ProcessedFramesTest : public test::ServiceFixture {
  protected:
    ProcessedFramesTest() {
        const json list =
            json::array({{{"src", "capturedphotos/Demo/jpg/A.*"}, {"dst", "album/jpg/A.jpg"}}});
        services.site.route("GET", "/api/5/copyfiles", Reply::json(list.dump()));
        services.site.route("GET", "/api/5/copyfilessotr", Reply::json(list.dump()));
    }
    fs::path shot() const { return order / "capturedphotos/Demo/jpg/A.jpg"; }
    fs::path frame() const { return order / "album/jpg/A.jpg"; }
    fs::path reserve() const { return order / "album/jpg.bak/A.jpg"; }
    fs::path aside(const std::string& name) const { return order / "album/jpg.replaced" / name; }
    // Every file's bytes in album/jpg, album/jpg.bak and album/jpg.replaced.
    std::multiset<std::string> frame_files() const {
        std::multiset<std::string> out;
        for (const auto* sub : {"jpg", "jpg.bak", "jpg.replaced"}) {
            const fs::path dir = order / "album" / sub;
            if (!fs::is_directory(dir))
                continue;
            for (const auto& e : fs::directory_iterator(dir))
                if (e.is_regular_file())
                    out.insert(read_bytes(e.path()));
        }
        return out;
    }
    // The order's album folder, but for the copies' note of how their record was last found,
    // which is the program's own bookkeeping and may come with any step.
    std::map<std::string, std::string> album() const {
        auto files = files_below(order / "album");
        files.erase(std::string(COPY_RECORD_NAME) + COPY_RECORD_CHECKED_SUFFIX);
        return files;
    }
    void put(const fs::path& p, const char* bytes) {
        if (bytes != NONE)
            write_bytes(p, bytes);
    }
};

using Copy = std::function<void(api::ApiClient&, const ActiveOrder&, const OpSender&)>;

struct Operation {
    const char* what;
    Copy copy;
    const char* done_head;  // the final text up to its line break
    const char* done_tail;  // the final text's last line
};

const Operation OPERATIONS[] = {
    {"children", copy_children_photos,
     "Копирование завершено: файлов скопировано — {}, "
     "отсутствующих источников — 0.",
     "RAW лежат в album\\cr3"},
    {"teachers", copy_teacher_photos, "Копирование завершено: файлов — {}, отсутствующих — 0.",
     "RAW учителей лежат в album\\cr3"},
};

TEST_F(ProcessedFramesTest, AProcessedFrameStaysAndANewShotUnderItsNameIsSetAsideWithItsReserve) {
    struct Case {
        const char* what;
        const char* frame;            // album/jpg/A.jpg before the copy (NONE: no file)
        const char* reserve;          // album/jpg.bak/A.jpg before the copy
        const char* shot;             // the shoot's A.jpg
        bool kept;                    // the frame stays as it is
        const char* set_aside_frame;  // album/jpg.replaced/A (заменён).jpg afterwards
        const char* set_aside_reserve;  // album/jpg.replaced/A (прежний снимок).jpg afterwards
    };
    const Case cases[] = {
        {"a retouched frame, its shot again", "retouched", "shot", "shot", true, NONE, NONE},
        // Written by hand, the frame is unknown to the copy record: no proof of a reshoot.
        {"a reshoot over a retouched frame no copy made", "retouched", "shot", "reshoot", true,
         NONE, NONE},
        {"a frame never retouched", "shot", NONE, "reshoot", false, NONE, NONE},
        {"the shot put back over its retouch, then a reshoot", "shot", "shot", "reshoot", false,
         NONE, "shot"},
        {"a reshoot after a copy that set only the frame aside", NONE, "shot", "reshoot", false,
         NONE, "shot"},
        {"a reshoot already copied, the stale reserve left", "reshoot", "shot", "reshoot", false,
         NONE, "shot"},
        {"the shot itself, its retouch still out", "shot", "shot", "shot", false, NONE, NONE},
    };
    for (const auto& op : OPERATIONS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(op.what) + ": " + c.what);
            fs::remove_all(order / "album");
            put(frame(), c.frame);
            put(reserve(), c.reserve);
            write_bytes(shot(), c.shot);
            // A frame never processed that is not the copy's own is the studio's: set aside.
            const bool edited =
                c.reserve == NONE && c.frame != NONE && std::string(c.frame) != c.shot;
            const auto before = frame_files();
            auto sent = test::run_op([&](const OpSender& s) {
                op.copy(*client, {order, ALBUM}, s);
            });
            ASSERT_TRUE(sent.ok()) << sent.text();
            EXPECT_EQ(read_bytes(frame()), c.kept ? c.frame : c.shot);
            const std::string kept_line = c.kept ? "1 обработанный кадр оставлен как есть.\n" : "";
            const std::string edited_line =
                edited ? "1 изменённый файл сохранён в папках .replaced.\n" : "";
            EXPECT_EQ(sent.text(), fmt::format(fmt::runtime(op.done_head), c.kept ? 0 : 1) + "\n" +
                                       kept_line + edited_line + op.done_tail);
            EXPECT_EQ(fs::exists(aside("A (изменён).jpg")), edited);
            const bool proven = c.reserve != NONE && std::string(c.shot) == c.reserve;
            EXPECT_EQ(sent.logged("Кадр A.jpg уже обработан — оставлен как есть."),
                      c.kept && proven);
            EXPECT_EQ(sent.logged("Кадр A.jpg оставлен как есть: снимок съёмки отличается от "
                                  "оригинала в album\\jpg.bak, а копирование кадра не записано — "
                                  "не видно, переснят ли он. Если снимок новый, перенесите "
                                  "album\\jpg\\A.jpg в другую папку и повторите копирование: "
                                  "новый снимок уйдёт на ретушь."),
                      c.kept && !proven);
            if (c.kept) {
                EXPECT_EQ(read_bytes(reserve()), c.reserve);
            } else {
                // the next retouch sends the shot now in album/jpg
                const auto listed = retouch::list_retouch_frames(order);
                ASSERT_EQ(listed.new_frames.size(), 1u);
                EXPECT_EQ(listed.new_frames[0].name, "A.jpg");
            }
            EXPECT_EQ(fs::exists(aside("A (заменён).jpg")), c.set_aside_frame != NONE);
            if (c.set_aside_frame != NONE) {
                EXPECT_EQ(read_bytes(aside("A (заменён).jpg")), c.set_aside_frame);
                EXPECT_TRUE(
                    sent.logged("Кадр A.jpg переснят: обработанный кадр сохранён как "
                                "album\\jpg.replaced\\A (заменён).jpg."));
            }
            EXPECT_EQ(fs::exists(aside("A (прежний снимок).jpg")), c.set_aside_reserve != NONE);
            if (c.set_aside_reserve != NONE) {
                EXPECT_EQ(read_bytes(aside("A (прежний снимок).jpg")), c.set_aside_reserve);
                EXPECT_TRUE(
                    sent.logged("Кадр A.jpg переснят: прежний снимок из резерва сохранён "
                                "как album\\jpg.replaced\\A (прежний снимок).jpg; новый "
                                "уйдёт на ретушь."));
            }
            // nothing that stood in the frame folders is gone
            const auto after = frame_files();
            for (const auto& bytes : before)
                EXPECT_TRUE(after.count(bytes) > 0) << "lost: " << bytes;
            // the same copy again changes nothing
            const auto settled = album();
            auto again = test::run_op([&](const OpSender& s) {
                op.copy(*client, {order, ALBUM}, s);
            });
            ASSERT_TRUE(again.ok()) << again.text();
            EXPECT_EQ(album(), settled);
        }
    }
}

TEST_F(ProcessedFramesTest, TheServicesPhotoWhereNoFrameStoodStaysAndItsShotGoesIntoTheReserve) {
    const std::string photo = standin::tiny_jpeg_with_comment("processed by the service");
    services.primary.route("GET", "/api/5/jpg/ready",
                           Reply::json(R"([{"filename":"p.jpg","original_name":"A.jpg"}])"));
    services.primary.route("GET", "/ai/out/p.jpg", Reply::text(photo, 200, "image/jpeg"));
    write_bytes(shot(), "shot");
    auto downloaded = test::run_op([&](const OpSender& s) {
        retouch::download_ai_results(*client, {order, ALBUM}, s);
    });
    ASSERT_TRUE(downloaded.ok()) << downloaded.text();
    ASSERT_EQ(read_bytes(frame()), photo);
    ASSERT_FALSE(fs::exists(reserve()));
    for (const auto& op : OPERATIONS) {
        SCOPED_TRACE(op.what);
        auto sent = test::run_op([&](const OpSender& s) { op.copy(*client, {order, ALBUM}, s); });
        ASSERT_TRUE(sent.ok()) << sent.text();
        EXPECT_EQ(read_bytes(frame()), photo);
        EXPECT_EQ(read_bytes(reserve()), "shot");
        EXPECT_EQ(sent.text(), fmt::format(fmt::runtime(op.done_head), 0) +
                                   "\n1 обработанный кадр оставлен как есть.\n" + op.done_tail);
        EXPECT_TRUE(sent.logged_containing("Кадр A.jpg "));
        EXPECT_TRUE(retouch::list_retouch_frames(order).new_frames.empty());
    }
    // The shot the copy put into the reserve is known by the copy record: a reshoot sets the
    // photo and the old shot aside, and the new shot is a frame to send.
    write_bytes(shot(), "reshoot");
    auto reshot = test::run_op([&](const OpSender& s) {
        copy_children_photos(*client, {order, ALBUM}, s);
    });
    ASSERT_TRUE(reshot.ok()) << reshot.text();
    EXPECT_EQ(read_bytes(frame()), "reshoot");
    EXPECT_FALSE(fs::exists(reserve()));
    EXPECT_EQ(read_bytes(aside("A (заменён).jpg")), photo);
    EXPECT_EQ(read_bytes(aside("A (прежний снимок).jpg")), "shot");
    const auto listed = retouch::list_retouch_frames(order);
    ASSERT_EQ(listed.new_frames.size(), 1u);
    EXPECT_EQ(listed.new_frames[0].name, "A.jpg");
    // The note is of the photo's bytes: the new shot touched up by hand is the studio's work
    // on a shot, a frame to send, no photo of the service.
    write_bytes(frame(), "edited by hand");
    EXPECT_EQ(judge_frame(FrameRecords(order), "A.jpg").file, FrameFile::Shot);
    EXPECT_EQ(retouch::list_retouch_frames(order).new_frames.size(), 1u);
}

TEST_F(ProcessedFramesTest, TheReserveAndTheFramesSetAsideAreNeverCopyDestinations) {
    write_bytes(shot(), "shot");
    write_bytes(reserve(), "original");
    write_bytes(aside("A (заменён).jpg"), "retouched");
    const json list = json::array({
        {{"src", "capturedphotos/Demo/jpg/A.jpg"}, {"dst", "album/jpg.bak/A.jpg"}},
        {{"src", "capturedphotos/Demo/jpg/A.jpg"}, {"dst", "album\\JPG.BAK\\A.jpg"}},
        {{"src", "capturedphotos/Demo/jpg/A.jpg"}, {"dst", "album/jpg.replaced/A (заменён).jpg"}},
        {{"src", "capturedphotos/Demo/jpg/A.jpg"}, {"dst", "album/jpg/../jpg.bak/new.jpg"}},
    });
    services.site.route("GET", "/api/5/copyfiles", Reply::json(list.dump()));
    const auto before = album();
    auto sent = test::run_op([&](const OpSender& s) {
        copy_children_photos(*client, {order, ALBUM}, s);
    });
    ASSERT_TRUE(sent.ok()) << sent.text();
    EXPECT_EQ(album(), before);
    ASSERT_EQ(sent.logs().size(), 4u);
    for (const auto& line : sent.logs())
        EXPECT_NE(line.find("копировать нельзя — там оригиналы и отложенные кадры"),
                  std::string::npos)
            << line;
}

TEST(KeptFramesLine, AgreesWithTheCount) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, ""},
        {1, "1 обработанный кадр оставлен как есть.\n"},
        {3, "3 обработанных кадра оставлены как есть.\n"},
        {11, "11 обработанных кадров оставлены как есть.\n"},
        {21, "21 обработанный кадр оставлен как есть.\n"},
        {15, "15 обработанных кадров оставлены как есть.\n"},
    };
    for (const auto& [n, text] : cases)
        EXPECT_EQ(kept_frames_line(n), text) << n;
}

}  // namespace
}  // namespace kev::ops::files
