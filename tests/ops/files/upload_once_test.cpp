// Each photo reaches the service once, whatever stops an upload: every case runs the upload
// twice against a service that keeps what it stored.
#include <atomic>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "ops/files/portrait_search_owed.h"
#include "ops/files/upload.h"
#include "ops/photos/photos_lock.h"
#include "ops/photos/prepare_photos.h"
#include "standin/photo_store.h"
#include "support/time_scale.h"

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using standin::PhotoStore;
using standin::RecordedRequest;
using test::write_bytes;
using Fault = PhotoStore::ChunkFault;

constexpr const char* ALL_THERE = "Все фото уже загружены на сервер.";
// What a lost reply costs: the client's time-out.
const auto LOST_REPLY_WAIT = kev::testing::scaled(std::chrono::milliseconds(400));

// Pairs a client that gives up quickly with a store that keeps its photos from one upload() to the
// next, so a second run shows what would be sent again.
class UploadOnceTest : public test::ServiceFixture {
  protected:
    // Both servers are hooked because a chunk may go to either. The lambdas call the virtual
    // on_chunk() only when a request comes, after construction, so an override in a derived
    // fixture is reached.
    UploadOnceTest() {
        client = make_client(LOST_REPLY_WAIT);
        services.primary.on_request([this](const RecordedRequest& r) { on_chunk(r); });
        services.reserve.on_request([this](const RecordedRequest& r) { on_chunk(r); });
    }

    fs::path photos(bool hide = false) const {
        return order / "capturedphotos" / "S" / "to_site" / (hide ? "photos.hide" : "photos");
    }

    // 60 photos: a chunk of 50 and one of 10.
    std::set<std::string> make_photos() const {
        std::set<std::string> keys;
        // The bytes repeat every 26 photos (0, 26 and 52 are all 'a'), so photos must be told
        // apart by their keys, not by their contents.
        for (int i = 0; i < 60; ++i) {
            const std::string name = fmt::format("IMG_{:04}.webp", i);
            write_bytes(photos() / name, std::string(100, static_cast<char>('a' + i % 26)));
            keys.insert("S/to_site/photos/" + name);
        }
        return keys;
    }

    // The settle wait is built from the same LOST_REPLY_WAIT as the client's time-out, so that the
    // late store in the first test, set as a multiple of it, keeps its place between two list
    // requests.
    test::Sent upload() {
        return test::run_op([&](const OpSender& s) {
            upload_photos(*client, {order, ALBUM}, s, test::quick_settle(LOST_REPLY_WAIT));
        });
    }

    // The note of the owed search has to be there by the time a chunk arrives. Written only after
    // the last reply, it would be missing when a run stops in between: all photos stored, and
    // nothing to tell the next run that the search is still due.
    virtual void on_chunk(const RecordedRequest& r) {
        if (r.path == "/api/5/ptoserver" && !portrait_search_owed(order))
            search_not_noted = true;
    }

    // Optional so that emplace() can destroy the old store before it builds the next one on the
    // same services.
    std::optional<PhotoStore> store{std::in_place, services, ALBUM};
    std::atomic<bool> search_not_noted{false};
};

TEST_F(UploadOnceTest, EveryInterruptionRunTwiceSendsEachPhotoOnce) {
    struct Case {
        const char* label;
        std::map<int, Fault> chunk_faults;  // by chunk request, from 1
        int refused_list;                   // the n-th list request answers 503 (0: none)
        int refused_searches;
        std::string first_text;
        std::string first_line;  // a line the first run logs
        std::string second_text;
    };
    // A photo counts as sent also when its reply was lost and the list showed it stored. With 20
    // of the first 50 stored, the other 30 and the last 10 follow, and the run still reports 60.
    const std::string all_sent = "Загрузка завершена: отправлено 60 фото.";
    // 60 less the first chunk of 50, which the store kept although the first run ended in an
    // error.
    const std::string rest_sent = "Загрузка завершена: отправлено 10 фото.";
    const std::string owed_search =
        "Все фото уже загружены на сервер. Поиск уникальных портретов запущен.";
    // Without the list the run cannot tell whether the chunk was stored, so it ends with an error
    // instead of sending those photos again.
    const std::string unchecked =
        "Ошибка загрузки чанка: ответ на чанк не пришёл, а список уже загруженных фото "
        "получить не удалось: сервер ответил 503: перегружен";
    // Chunk requests are counted with the halves included: once request 1 with 50 photos is
    // dropped, its halves of 25 are requests 2 and 3. Of the list requests, the first opens the
    // run and the second follows a lost reply, so refusing number 2 hits the check and not the
    // start.
    const std::vector<Case> cases = {
        {"nothing fails",
         {},
         0,
         0,
         all_sent,
         "Поиск уникальных портретов запущен на сервере.",
         ALL_THERE},
        {"the first chunk's reply lost",
         {{1, Fault::StoreThenHang}},
         0,
         0,
         all_sent,
         "Ответ на чанк из 50 фото не пришёл, но сервер принял их все.",
         ALL_THERE},
        {"the first chunk's reply lost, part of it stored",
         {{1, Fault::StoreSomeThenHang}},
         0,
         0,
         all_sent,
         "Ответ на чанк из 50 фото не пришёл; сервер принял 20 из них.",
         ALL_THERE},
        {"the first chunk's reply lost while the service still stores it",
         {{1, Fault::StoreLateThenHang}},
         0,
         0,
         all_sent,
         "Ответ на чанк из 50 фото не пришёл, но сервер принял их все.",
         ALL_THERE},
        {"the last chunk's reply lost",
         {{2, Fault::StoreThenHang}},
         0,
         0,
         all_sent,
         "Ответ на чанк из 10 фото не пришёл, но сервер принял их все.",
         ALL_THERE},
        {"a dropped chunk, then its first half's reply lost",
         {{1, Fault::Hang}, {2, Fault::StoreThenHang}},
         0,
         0,
         all_sent,
         "Связь оборвалась на чанке из 50 фото",
         ALL_THERE},
        {"a dropped chunk, then its second half's reply lost",
         {{1, Fault::Hang}, {3, Fault::StoreThenHang}},
         0,
         0,
         all_sent,
         "Связь оборвалась на чанке из 50 фото",
         ALL_THERE},
        {"a refused chunk",
         {{2, Fault::Refuse}},
         0,
         0,
         "Ошибка загрузки чанка: сервер ответил 503: перегружен",
         "Загрузка 60 фотографий",
         rest_sent},
        {"a lost reply and no list to check it against",
         {{1, Fault::StoreThenHang}},
         2,
         0,
         unchecked,
         "Загрузка 60 фотографий",
         rest_sent},
        {"the last chunk stored, the run stopped before the search",
         {{2, Fault::StoreThenHang}},
         2,
         0,
         unchecked,
         "Загрузка 60 фотографий",
         owed_search},
        {"the portrait search refused once",
         {},
         0,
         1,
         all_sent,
         "Запущено, но поиск портретов не подтверждён: сервер ответил 503: занято",
         owed_search},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh service, client and order for each case.
        store.emplace(services, ALBUM);
        client = make_client(LOST_REPLY_WAIT);
        // The whole order folder goes, not just its photos: the upload keeps notes there, and a
        // leftover one could change the next case's first run.
        fs::remove_all(order);
        fs::create_directories(order);
        const auto keys = make_photos();
        for (const auto& [n, fault] : c.chunk_faults)
            store->fault_on(n, fault);
        if (c.refused_list > 0)
            store->refuse_list_on(c.refused_list);
        store->refuse_searches(c.refused_searches);
        // Stored after the client gave up and asked the list once, before it asked again.
        store->store_late_by(LOST_REPLY_WAIT * 3 / 2);

        const auto first = upload();
        EXPECT_EQ(first.text(), c.first_text);
        EXPECT_TRUE(first.logged_containing(c.first_line));
        const auto second = upload();
        EXPECT_TRUE(second.ok()) << second.text();
        EXPECT_EQ(second.text(), c.second_text);

        // A chunk under Fault::Hang is sent again in halves and must still not show up here, so
        // the store has to count photos it kept and not those that merely arrived. The next check
        // covers the other side: no photo is missing.
        EXPECT_EQ(store->received_twice(), std::vector<std::string>{});
        EXPECT_EQ(store->stored(), keys);
        EXPECT_GE(store->searches_started(), 1);
        EXPECT_FALSE(portrait_search_owed(order));
    }
    EXPECT_FALSE(search_not_noted.load());
}

TEST_F(UploadOnceTest, PhotoMovedBetweenFoldersKindsIsNotSentAgain) {
    struct Case {
        bool from_hide;
        std::string line;
    };
    const std::vector<Case> cases = {
        {false,
         "Фото s/to_site/photos.hide/a.webp уже на сервере из to_site/photos — не отправляю "
         "снова; его видимость измените на сервере."},
        {true,
         "Фото s/to_site/photos/a.webp уже на сервере из to_site/photos.hide — не отправляю "
         "снова; его видимость измените на сервере."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        store.emplace(services, ALBUM);
        fs::remove_all(order / "capturedphotos");
        write_bytes(photos(c.from_hide) / "a.webp", "A");
        write_bytes(photos() / "b.webp", "B");
        ASSERT_TRUE(upload().ok());

        // In the first case photos.hide does not exist yet, and rename() does not create the
        // folder it moves into.
        fs::create_directories(photos(!c.from_hide));
        fs::rename(photos(c.from_hide) / "a.webp", photos(!c.from_hide) / "a.webp");
        write_bytes(photos() / "c.webp", "C");
        const std::string note =
            "\nНе отправлены снова 1 фото, перенесённые между photos и photos.hide после "
            "загрузки: их видимость измените на сервере.";
        // The first rerun has c.webp to send, the second nothing. The note comes both times, as
        // the server still holds a.webp under its old folder.
        for (const std::string& want :
             {"Загрузка завершена: отправлено 1 фото." + note, std::string(ALL_THERE) + note}) {
            const auto again = upload();
            EXPECT_EQ(again.text(), want);
            EXPECT_TRUE(again.logged(c.line));
        }
        EXPECT_EQ(store->received_twice(), std::vector<std::string>{});
        EXPECT_EQ(store->received().size(), 3u);
    }
}

// A second upload or a preparation started while an upload runs (another window, another
// install) refuses at once and names the upload.
class UploadBesideAnotherRun : public UploadOnceTest {
  protected:
    // Starts the rivals from inside the request hook, while the first upload has a chunk under
    // way. The path is tested before the exchange, so another request does not use up the one
    // turn; exchange(true) then lets only the first chunk through.
    void on_chunk(const RecordedRequest& r) override {
        if (r.path != "/api/5/ptoserver" || started.exchange(true))
            return;
        auto other_client = make_client(std::chrono::milliseconds(1000));
        second_upload = test::run_op([&](const OpSender& s) {
            upload_photos(*other_client, {order, ALBUM}, s);
        });
        preparation = test::run_op(
            [&](const OpSender& s) { photos::prepare_photos(order, s, photos::PhotoSource::Raw); });
    }
    std::atomic<bool> started{false};
    test::Sent second_upload;
    test::Sent preparation;
};

TEST_F(UploadBesideAnotherRun, RefusesAtOnceNamingTheUpload) {
    make_photos();
    const std::size_t lists_before = services.site.requests_to("/api/5/getalbumphotos").size();
    const auto first = upload();
    ASSERT_TRUE(first.ok()) << first.text();
    const std::string busy =
        "По этому заказу уже идёт загрузка фото на сервер — дождитесь окончания.";
    EXPECT_EQ(second_upload.text(), busy);
    EXPECT_FALSE(second_upload.ok());
    EXPECT_EQ(preparation.text(), busy);
    // The one new list is the first upload's own: the refused upload stops before asking, and a
    // lost reply would have added another.
    EXPECT_EQ(services.site.requests_to("/api/5/getalbumphotos").size(), lists_before + 1);
    EXPECT_EQ(store->received().size(), 60u);
    EXPECT_EQ(store->received_twice(), std::vector<std::string>{});

    // The order is free again once the upload ended.
    EXPECT_TRUE(photos::take_photos_lock(order, photos::LOCK_UPLOAD).held());
}

}  // namespace
}  // namespace kev::ops::files
