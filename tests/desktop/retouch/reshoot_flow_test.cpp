// A child reshot after the service's AI photo, through the window: «Фото детей», the AI photo
// by the background download, the reshoot, «Фото детей» again and «AI Ретушь» from its window.
// The new shot is retouched and charged once; the AI photo and the old shot stay under the
// order, and the window has nothing left to send.
#include <atomic>
#include <memory>
#include <set>

#include <QQuickWindow>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/retouch/background_job.h"
#include "desktop/shell/shell_context.h"
#include "retouch_flow_fixture.h"
#include "standin/retouch_service.h"
#include "util/file_io.h"

namespace fs = std::filesystem;
using kev::standin::Reply;
using kev::standin::RetouchService;
using nlohmann::json;

namespace kev::desktop::testing {
namespace {

class ReshootFlow : public RetouchFlow {
  protected:
    void SetUp() override {
        RetouchFlow::SetUp();
        download_period_ms = 100;
    }

    fs::path frame() const { return order / "album/jpg/IMG_0003.jpg"; }
    fs::path reserve() const { return order / "album/jpg.bak/IMG_0003.jpg"; }
    fs::path shot() const { return order / "capturedphotos/Demo/jpg/IMG_0003.jpg"; }
    std::multiset<std::string> set_aside() const {
        std::multiset<std::string> out;
        for (const auto& e : fs::directory_iterator(order / "album/jpg.replaced"))
            out.insert(read(e.path()));
        return out;
    }
    // «Фото детей» confirmed and run to its end.
    void copy_children(const std::string& done_line) {
        ctx->hooks.run_command(*ctx, row_of("copy_children"));
        QQuickWindow* dialog = confirm();
        ASSERT_NE(dialog, nullptr);
        answer(dialog, true);
        ASSERT_TRUE(wait_log(done_line, 8000)) << done_line;
        ASSERT_TRUE(wait_for([&] { return !main().busy(); }));
    }
};

TEST_F(ReshootFlow, AChildReshotAfterTheServicesPhotoIsRetouchedOnceFromTheWindow) {
    service.site.route("GET", "/api/lr/retouch/check",
                       Reply::json(R"({"ok":1,"albums":{"77":{"allowed":1,"price":10}}})"));
    service.site.route("GET", "/api/77/copyfiles",
                       Reply::json(R"([{"src":"capturedphotos/Demo/jpg/IMG_0003.*",)"
                                   R"("dst":"album/jpg/IMG_0003.jpg"}])"));
    // The service offers its photo once the test says so, until it is taken.
    auto offered = std::make_shared<std::atomic<bool>>(false);
    service.primary.route("GET", "/api/77/jpg/ready", [offered](const standin::RecordedRequest&) {
        return Reply::json(
            offered->load() ? R"([{"filename":"p.jpg","original_name":"IMG_0003.jpg"}])" : "[]");
    });
    service.primary.route("POST", "/api/jpg/consumed", [offered](const standin::RecordedRequest&) {
        offered->store(false);
        return Reply::json(R"({"ok":1})");
    });
    const std::string photo = standin::tiny_jpeg_with_comment("the service's AI photo");
    service.primary.route("GET", "/ai/out/p.jpg", Reply::text(photo, 200, "image/jpeg"));
    const std::string first = "\xFF\xD8\xFF\xE0shot\xFF\xD9";
    const std::string again = "\xFF\xD8\xFF\xE0reshot\xFF\xD9";

    start_desk();
    order = make_order(77, "4А");
    write(shot(), first);
    const int before = settled->load();
    ctx->hooks.activate_order(*ctx, order);
    ASSERT_TRUE(wait_for(
        [&] { return ctx->order_slot->get().has_value() && settled->load() > before; }, 15000));
    copy_children("Копирование завершено: файлов скопировано — 1, отсутствующих источников — 0.");
    ASSERT_EQ(read(frame()), first);

    offered->store(true);
    ASSERT_TRUE(wait_log("Скачано обработанных фото: 1 в album\\jpg.", 8000));
    ASSERT_EQ(read(frame()), photo);
    ASSERT_EQ(read(reserve()), first);

    write(shot(), again);
    copy_children("Копирование завершено: файлов скопировано — 1, отсутствующих источников — 0.");
    EXPECT_TRUE(log_has(
        "Кадр IMG_0003.jpg переснят: обработанный кадр сохранён как album\\jpg.replaced\\IMG_0003 "
        "(заменён).jpg."));
    EXPECT_TRUE(
        log_has("Кадр IMG_0003.jpg переснят: прежний снимок из резерва сохранён как "
                "album\\jpg.replaced\\IMG_0003 (прежний снимок).jpg; новый уйдёт на ретушь."));
    EXPECT_EQ(read(frame()), again);

    QQuickWindow* w = open_window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(text(w, "frames_text"),
              "Новых к отправке: 1; из album\\jpg (оригиналы уйдут в jpg.bak).");
    EXPECT_TRUE(w->property("can_send").toBool());
    QMetaObject::invokeMethod(w, "send");
    ASSERT_TRUE(wait_for([&] { return confirm() != nullptr; }));
    answer(confirm(), true);
    ASSERT_TRUE(wait_for([&] { return row_status() == "готово ✓"; }, 15000)) << row_status();
    EXPECT_EQ(retouch_service.sends_by_name(), (std::map<std::string, int>{{"IMG_0003.jpg", 1}}));
    EXPECT_EQ(read(frame()), RetouchService::result_of(again));
    EXPECT_EQ(read(reserve()), again);
    EXPECT_EQ(set_aside(), (std::multiset<std::string>{photo, first}));

    // Nothing is left to send: the window says so and its send stays off.
    QQuickWindow* next = open_window();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(text(next, "notice_text"), "Все кадры уже обработаны — повторная отправка не нужна.");
    EXPECT_FALSE(next->property("can_send").toBool());
    EXPECT_EQ(retouch_service.sends_by_name(), (std::map<std::string, int>{{"IMG_0003.jpg", 1}}));
}

}  // namespace
}  // namespace kev::desktop::testing
