// An order renamed, unplugged or robbed of its album.info while a step runs: the step stops
// with the move named, never makes the folder again at its old path, and writes or sends
// nothing more. The moment is caught inside the stand-in's reply the step waits for.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <set>

#include "copy_steps_fixture.h"
#include "files_test_support.h"
#include "ops/engine/order_folder.h"
#include "ops/files/upload.h"
#include "support/order_gone.h"

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::RecordedRequest;
using standin::Reply;
using test::files_below;
using test::write_bytes;

using Gone = kev::testing::OrderGone;
using kev::testing::entries_below;

class OrderMovedMidwayTest : public test::CopyStepsFixture,
                             public ::testing::WithParamInterface<Gone> {
  protected:
    OrderMovedMidwayTest() {
        write_bytes(order / "album.info", R"({"id":5})");
        write_bytes(order / "capturedphotos/S/cr3/IMG_0001.CR3", "raw 1");
        write_bytes(order / "capturedphotos/S/cr3/IMG_0002.CR3", "raw 2");
        write_bytes(order / "album/jpg/IMG_0001.jpg", "jpg 1");
        write_bytes(order / "teachers/T01.jpg", "portrait 1");
        write_bytes(order / "teachers/T02.jpg", "portrait 2");
    }

    fs::path take_away(Gone gone) { return kev::testing::take_order_away(order, gone); }
    void expect_old_path_gone(Gone gone) const { kev::testing::expect_old_path_gone(order, gone); }

    // The old path must not come back; where the order still stands, nothing was added.
    void expect_nothing_made(Gone gone, const fs::path& now_at,
                             const std::set<std::string>& before) {
        expect_old_path_gone(gone);
        std::set<std::string> expected = before;
        if (gone == Gone::InfoRemoved)
            expected.erase("album.info");
        EXPECT_EQ(entries_below(now_at), expected);
    }

    // Back as it was, for the next step of a table.
    void put_back(Gone gone, const fs::path& now_at) {
        kev::testing::put_order_back(order, gone, now_at);
    }

    std::string midway_text(Gone gone) const {
        const std::string tail =
            " — заказ переименован или перемещён. Выберите заказ заново на его новом месте "
            "(Файл → «Выбрать активный альбом»).";
        return gone == Gone::InfoRemoved
                   ? "Остановлено: в папке заказа " + order.string() + " больше нет album.info" +
                         tail
                   : "Остановлено: папки заказа " + order.string() + " больше нет на месте" + tail;
    }
};

// The order goes while each copy step waits for the service's list: the step names the move
// and makes nothing, neither at the old path nor in the moved folder.
TEST_P(OrderMovedMidwayTest, CopyStepsStopWhenTheOrderGoesWhileTheListIsAwaited) {
    const Gone gone = GetParam();
    struct Step {
        const char* label;
        const char* list_path;
        json list;
        test::Sent (test::CopyStepsFixture::*run)();
    };
    const json files = json::array({
        {{"src", "capturedphotos/S/cr3/IMG_0001.*"}, {"dst", "album/cr3/IMG_0001.jpg"}},
    });
    const std::vector<Step> steps = {
        {"Фото детей", "/api/5/copyfiles", files, &test::CopyStepsFixture::children},
        {"Фото учителей", "/api/5/copyfilessotr", files, &test::CopyStepsFixture::teachers},
        {"Выбранные фотографии",
         "/api/5/copysort",
         {{"mkdir", json::array({"album/fiolist/1"})},
          {"mount", {{"album/fiolist/1/mount.json", "{}"}}},
          {"photos",
           json::array({{{"src", "album/jpg/IMG_0001.jpg"}, {"dst", "album/fiolist/1/a.jpg"}}})}},
         &test::CopyStepsFixture::copysort},
        {"Портреты учителей",
         "/api/5/copysortfilessotr",
         {{"makevins", {{"a", 1}}},
          {"files",
           json::array({{{"src", "teachers/T01.jpg"}, {"dst", "album/sotr_photos/T01.jpg"}}})}},
         &test::CopyStepsFixture::copysotr},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        const auto before = entries_below(order);
        fs::path now_at;
        services.site.route("GET", step.list_path, [&](const RecordedRequest&) {
            now_at = take_away(gone);
            return Reply::json(step.list.dump());
        });
        const auto sent = (this->*step.run)();
        EXPECT_FALSE(sent.ok());
        EXPECT_EQ(sent.done_count(), 1u);
        EXPECT_EQ(sent.text(), order_folder_moved_text(order).value_or("(in place)"));
        expect_nothing_made(gone, now_at, before);
        put_back(gone, now_at);
    }
}

// The order goes while a portrait is downloaded: the portraits after it are neither copied
// nor asked for, and the step ends with the move named instead of «Портреты готовы».
TEST_P(OrderMovedMidwayTest, PortraitsStopAtTheEntryAfterTheOrderWent) {
    const Gone gone = GetParam();
    {
        std::atomic<int> downloads{0};
        fs::path now_at;
        services.site.route_prefix("GET", "/cat/", [&](const RecordedRequest&) {
            if (downloads++ == 0)
                now_at = take_away(gone);
            return Reply::text("downloaded", 200, "image/webp");
        });
        services.site.route(
            "GET", "/api/5/copysortfilessotr",
            Reply::json(json{
                {"files",
                 json::array({
                     {{"src", "teachers/T01.jpg"}, {"dst", "album/sotr_photos/T01.jpg"}},
                     {{"src_url", "teachers/T00.webp"}, {"dst", "album/sotr_photos/T00.jpg"}},
                     {{"src", "teachers/T02.jpg"}, {"dst", "album/sotr_photos/T02.jpg"}},
                     {{"src_url", "teachers/T03.webp"}, {"dst", "album/sotr_photos/T03.jpg"}},
                 })}}.dump()));
        const auto sent = copysotr();
        EXPECT_FALSE(sent.ok());
        EXPECT_EQ(sent.done_count(), 1u);
        EXPECT_EQ(sent.text(), midway_text(gone));
        EXPECT_EQ(downloads.load(), 1) << "a portrait was asked for after the order went";
        expect_old_path_gone(gone);
        // The copy before the move stays; nothing after it was written.
        const auto portraits = files_below(now_at / "album/sotr_photos");
        EXPECT_EQ(portraits.count("T01.jpg"), 1u);
        EXPECT_EQ(portraits.count("T00.webp"), 0u);
        EXPECT_EQ(portraits.count("T02.jpg"), 0u);
    }
}

// The order goes after the upload's first chunk: no «Файл не найден» for the rest, no more
// chunks, no portrait search on a partial order, and the upload ends with the move named.
TEST_P(OrderMovedMidwayTest, UploadStopsBeforeThePortraitSearchWhenTheOrderWent) {
    const Gone gone = GetParam();
    {
        for (int i = 0; i < 120; ++i)
            write_bytes(
                order / "capturedphotos/S/to_site/photos" / fmt::format("img_{:04}.webp", i),
                std::string(100, 'p'));
        std::atomic<int> chunks{0};
        fs::path now_at;
        services.site.route("GET", "/api/5/getalbumphotos", Reply::json("{}"));
        services.site.route("GET", "/api/5/runvin", Reply::json(R"({"res":1})"));
        services.primary.route("POST", "/api/5/ptoserver", [&](const RecordedRequest&) {
            if (chunks++ == 0)
                now_at = take_away(gone);
            return Reply::json(R"({"res":1})");
        });
        const auto sent = test::run_op([&](const OpSender& s) {
            upload_photos(*client, {order, ALBUM}, s, test::quick_settle());
        });
        EXPECT_FALSE(sent.ok());
        EXPECT_EQ(sent.done_count(), 1u);
        EXPECT_EQ(sent.text(), midway_text(gone));
        EXPECT_FALSE(sent.logged_containing("Файл не найден"));
        EXPECT_EQ(chunks.load(), 1) << "a chunk went after the order went";
        EXPECT_TRUE(services.site.requests_to("/api/5/runvin").empty());
        expect_old_path_gone(gone);
    }
}

INSTANTIATE_TEST_SUITE_P(EachWayOfGoing, OrderMovedMidwayTest,
                         ::testing::ValuesIn(kev::testing::EVERY_WAY_OF_GOING),
                         kev::testing::order_gone_name);

}  // namespace
}  // namespace kev::ops::files
