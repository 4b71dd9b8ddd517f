// The retouch window over frames the run will not send: those left to the studio after their
// results were lost twice are held back, named and left out of the count and the price, as the
// send check and the run leave them out; and a send after the order folder moved sends nothing.
#include "retouch/retouch_flow_fixture.h"

#include "ops/engine/order_folder.h"
#include "ops/retouch/lost_frames.h"
#include "support/staying_frames.h"

namespace kev::desktop::testing {
namespace {

namespace rt = ops::retouch;

TEST_F(RetouchFlow, FramesLeftToTheStudioAreNamedAndNeitherCountedNorPricedNorSent) {
    rights_reply(R"({"ok":1,"albums":{"77":{"allowed":1,"price":12.5}}})");
    const std::vector<std::string> all = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    start_with_order(all, [this] {
        for (const char* name : {"a.jpg", "c.jpg"})
            rt::note_frame_left_to_studio(jpg(), name, jpg() / name);
    });
    QQuickWindow* w = open_window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(text(w, "frames_text"),
              "Новых к отправке: 2; из album\\jpg (оригиналы уйдут в jpg.bak).");
    EXPECT_EQ(text(w, "notice_text"), rt::left_to_studio_text({"a.jpg", "c.jpg"}));
    EXPECT_TRUE(w->property("can_send").toBool());
    ASSERT_TRUE(wait_for([&] { return text(w, "price_text") != ""; }));
    EXPECT_EQ(text(w, "price_text"), "12.50 ₽/кадр · всего 25 ₽");
    const auto checks = service.site.requests_to("/api/lr/retouch/check");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].query, "ids=77&qty=2");

    QMetaObject::invokeMethod(w, "send");
    ASSERT_TRUE(wait_for([&] { return confirm() != nullptr; }));
    answer(confirm(), true);
    // The run ends in error: it names the two frames it left to the studio.
    ASSERT_TRUE(wait_for([&] { return row_status() == "ошибка"; }, 15000)) << row_status();
    const auto lines = log_lines();
    const std::string named = rt::left_to_studio_sentence({"a.jpg", "c.jpg"});
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(named) != std::string::npos;
    }));
    std::map<std::string, int> sent;
    for (const auto& sub : retouch_service.submissions())
        for (const auto& file : sub.files)
            ++sent[file.file_name];
    EXPECT_EQ(sent, (std::map<std::string, int>{{"b.jpg", 1}, {"d.jpg", 1}}));
    for (const char* name : {"a.jpg", "c.jpg"})
        EXPECT_EQ(read(jpg() / name), frame(name)) << name;
    EXPECT_EQ(read(jpg() / "b.jpg"), standin::RetouchService::result_of(frame("b.jpg")));

    // With only those two left, nothing goes and the window says why from the start.
    QQuickWindow* again = open_window();
    ASSERT_NE(again, nullptr);
    const std::string only = rt::only_left_to_studio_text({"a.jpg", "c.jpg"});
    EXPECT_EQ(text(again, "notice_text"), only);
    EXPECT_FALSE(again->property("can_send").toBool());
    QMetaObject::invokeMethod(again, "send");
    EXPECT_EQ(text(again, "notice_text"), only);
    EXPECT_EQ(retouch_service.submissions().size(), 1u);
}

// Frames left to the studio and frames nothing tells from the studio's work in one order of
// 13: the window names both with what the studio can do and counts and prices only the other
// 9, and the run's end names both too; once those four are all that is left, nothing goes, and
// the window says why, of both.
TEST_F(RetouchFlow, FramesLeftToTheStudioAndUnsureFramesAreNamedTogether) {
    const std::string& behind_text = kev::testing::FRAMES_BEHIND_TEXT;
    rights_reply(R"({"ok":1,"albums":{"77":{"allowed":1,"price":15}}})");
    std::vector<std::string> all;
    for (int i = 1; i <= 13; ++i)
        all.push_back(fmt::format("IMG_{:04}.jpg", i));
    start_with_order(all, [this] { kev::testing::leave_frames_behind(jpg()); });
    QQuickWindow* w = open_window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(text(w, "frames_text"),
              "Новых к отправке: 9; из album\\jpg (оригиналы уйдут в jpg.bak).");
    EXPECT_EQ(text(w, "notice_text"), behind_text);
    EXPECT_TRUE(w->property("can_send").toBool());
    ASSERT_TRUE(wait_for([&] { return text(w, "price_text") != ""; }));
    EXPECT_EQ(text(w, "price_text"), "15 ₽/кадр · всего 135 ₽");

    QMetaObject::invokeMethod(w, "send");
    ASSERT_TRUE(wait_for([&] { return confirm() != nullptr; }));
    answer(confirm(), true);
    ASSERT_TRUE(wait_for([&] { return row_status() == "ошибка"; }, 15000)) << row_status();
    // The run's end: its results, then both kinds of frames it did not send.
    const auto lines = log_lines();
    const std::string tail = " " + behind_text;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find("Ретушь готова: 9 кадров записаны") != std::string::npos &&
               l.size() > tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
    })) << fmt::format("{}", fmt::join(lines, "\n"));
    std::map<std::string, int> sent;
    for (const auto& sub : retouch_service.submissions())
        for (const auto& file : sub.files)
            ++sent[file.file_name];
    EXPECT_EQ(sent.size(), 9u);
    for (const auto& name : all) {
        const bool behind = name <= "IMG_0004.jpg";
        EXPECT_EQ(sent.count(name), behind ? 0u : 1u) << name;
        EXPECT_EQ(read(jpg() / name),
                  behind ? frame(name) : standin::RetouchService::result_of(frame(name)))
            << name;
    }

    // Only those four left: nothing to send, both named from the start and again at a click.
    QQuickWindow* again = open_window();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(text(again, "frames_text"),
              "Новых к отправке: 0; из album\\jpg (оригиналы уйдут в jpg.bak). Уже обработано: 9 "
              "— повторно не отправятся.");
    EXPECT_EQ(text(again, "notice_text"), kev::testing::ONLY_FRAMES_BEHIND_TEXT);
    EXPECT_FALSE(again->property("can_send").toBool());
    QMetaObject::invokeMethod(again, "send");
    EXPECT_EQ(text(again, "notice_text"), kev::testing::ONLY_FRAMES_BEHIND_TEXT);
    EXPECT_EQ(retouch_service.submissions().size(), 1u);
}

TEST_F(RetouchFlow, ASendAfterTheOrderMovedSaysSoAndSendsNothing) {
    rights_reply(R"({"ok":1,"albums":{"77":{"allowed":1,"price":12.5}}})");
    start_with_order({"a.jpg", "b.jpg"});
    QQuickWindow* w = open_window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->property("can_send").toBool());
    const fs::path moved = order.parent_path() / "4А перенесён";
    fs::rename(order, moved);
    QMetaObject::invokeMethod(w, "send");
    EXPECT_EQ(text(w, "notice_text"), ops::order_folder_moved_text(order).value_or("<none>"));
    EXPECT_FALSE(w->property("can_send").toBool());
    QTest::qWait(100);
    EXPECT_EQ(confirm(), nullptr);
    EXPECT_TRUE(retouch_service.submissions().empty());
    EXPECT_FALSE(fs::exists(order));
    EXPECT_TRUE(fs::exists(moved / "album" / "jpg" / "a.jpg"));
}

}  // namespace
}  // namespace kev::desktop::testing
