/*
 * Runs single uploads against servers with canned replies and checks the requests they got, the
 * lines and progress the run reported, and how it ended. The site server gives the list of photos
 * already held and takes the portrait search, while chunks go to the primary server or, when that
 * fails, to the reserve. These servers keep no photos: the list stays the same until a test sets
 * its route anew, so a repeated upload sends the same files again. Routes must be set before the
 * upload they are for, and recorded requests cleared where a case counts its own.
 */
#include "ops/files/upload.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/shared_api_client.h"
#include "files_test_support.h"
#include "ops/files/photo_chunk.h"
#include "util/text.h"

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using standin::RecordedRequest;
using standin::Reply;
using test::write_bytes;

constexpr const char* PTOSERVER = "/api/5/ptoserver";

// By default every request succeeds and the list is empty, so each photo on disk counts as new. A
// test changes one step by setting that route again.
class UploadTest : public test::ServiceFixture {
  protected:
    UploadTest() {
        services.site.route("GET", "/api/5/getalbumphotos", Reply::json("{}"));
        services.site.route("GET", "/api/5/runvin", Reply::json("{\"res\":1}"));
        services.primary.route("POST", PTOSERVER, Reply::json("{\"res\":1}"));
    }

    fs::path photos(const std::string& shoot, bool hide = false) const {
        return order / "capturedphotos" / shoot / "to_site" / (hide ? "photos.hide" : "photos");
    }

    // The zero-padded number keeps name order equal to number order up to 9999, and 32 bytes hold
    // the name for any int. All files have the same contents, so only their paths differ.
    void make_photos(const std::string& shoot, int count, std::size_t size) const {
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.webp", i);
            write_bytes(photos(shoot) / name, std::string(size, 'x'));
        }
    }

    test::Sent upload() {
        return test::run_op([&](const OpSender& s) {
            upload_photos(*client, {order, ALBUM}, s, test::quick_settle());
        });
    }

    // Sizes are in photos, not bytes: a chunk's body is a JSON array with one element per photo. A
    // body that is not JSON throws and fails the test.
    static std::vector<std::size_t> chunk_sizes(const std::vector<RecordedRequest>& requests) {
        std::vector<std::size_t> out;
        for (const auto& r : requests) {
            out.push_back(nlohmann::json::parse(r.body).size());
        }
        return out;
    }
};

using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A chunk closes at 50 photos, or once the file sizes in it add up to 5,500,000 bytes or more. The
// sum is checked after a photo is added, so a chunk may pass the limit by its last photo: 3 MB is
// below it, a second photo makes 6 MB and closes the chunk, which gives 2, 2, 1. A first file of 6
// MB goes alone, and 2.75 + 2.75 MB meets the limit exactly, so the third file starts a new chunk.
TEST_F(UploadTest, ChunksByCountAndRawSize) {
    struct Case {
        const char* label;
        std::vector<std::size_t> file_sizes;
        std::vector<std::size_t> want_chunks;
        // Progress is reported before each chunk with the photos done so far: chunks of 50, 50 and
        // 20 give 0, 50 and 100 of 120. There is no closing 120 of 120.
        Progress want_progress;
    };
    const std::vector<Case> cases = {
        {"120 small",
         std::vector<std::size_t>(120, 10'000),
         {50, 50, 20},
         {{0, 120}, {50, 120}, {100, 120}}},
        {"3 MB each", std::vector<std::size_t>(5, 3'000'000), {2, 2, 1}, {{0, 5}, {2, 5}, {4, 5}}},
        {"6 MB first", {6'000'000, 10, 10}, {1, 2}, {{0, 3}, {1, 3}}},
        {"exactly the limit", {2'750'000, 2'750'000, 10}, {2, 1}, {{0, 3}, {2, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(order / "capturedphotos");
        // Cleared for the primary server only: chunk sizes are compared per case, while the
        // searches on the site server add up and are checked after the loop, one per case.
        services.primary.clear_requests();
        for (std::size_t i = 0; i < c.file_sizes.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04zu.webp", i);
            write_bytes(photos("Shoot") / name, std::string(c.file_sizes[i], 'x'));
        }
        auto sent = upload();
        ASSERT_TRUE(sent.ok()) << sent.text();
        EXPECT_EQ(sent.done_count(), 1u);
        EXPECT_EQ(chunk_sizes(services.primary.requests_to(PTOSERVER)), c.want_chunks);
        EXPECT_EQ(sent.progress(), c.want_progress);
        EXPECT_EQ(sent.text(),
                  fmt::format("Загрузка завершена: отправлено {} фото.", c.file_sizes.size()));
        EXPECT_TRUE(sent.logged(fmt::format(
            "Загрузка {} {} чанками до 5.5 МБ на сервер…", c.file_sizes.size(),
            text::count_form(c.file_sizes.size(), "фотографии", "фотографий", "фотографий"))));
        EXPECT_TRUE(sent.logged("Поиск уникальных портретов запущен на сервере."));
    }
    EXPECT_EQ(services.site.requests_to("/api/5/runvin").size(), cases.size());
}

// Every word that follows a count agrees with it.
TEST_F(UploadTest, CountedLinesAgreeWithTheirCounts) {
    // 21 takes the same form as 1, so the form depends on the last digits and not on the number
    // being one.
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "1 фотографии"}, {2, "2 фотографий"}, {5, "5 фотографий"}, {21, "21 фотографии"}};
    for (const auto& [n, counted] : cases) {
        SCOPED_TRACE(counted);
        // The list stays empty, so photos left from the case before would be sent again and raise
        // the count.
        fs::remove_all(order / "capturedphotos");
        make_photos("Shoot", n, 10);
        auto sent = upload();
        ASSERT_TRUE(sent.ok()) << sent.text();
        EXPECT_TRUE(sent.logged("Загрузка " + counted + " чанками до 5.5 МБ на сервер…"));
        EXPECT_EQ(sent.text(), fmt::format("Загрузка завершена: отправлено {} фото.", n));
    }
}

TEST_F(UploadTest, SendsEachPhotoAsItsFourMembersWithTheToken) {
    write_bytes(photos("Выпуск") / "a.webp", "AB");
    write_bytes(photos("Выпуск", true) / "h.webp", "x");
    auto sent = upload();
    ASSERT_TRUE(sent.ok()) << sent.text();
    auto requests = services.primary.requests_to(PTOSERVER);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-5");
    // The whole body is compared, so member order, spacing and unescaped UTF-8 count too. "AB" is
    // "QUI=" in base64 and "x" is "eA=="; hide is 1 for photos.hide, and path holds the shoot's
    // name alone.
    EXPECT_EQ(requests[0].body,
              "[{\"data\":\"QUI=\",\"hide\":0,\"name\":\"a.webp\",\"path\":\"Выпуск\"},"
              "{\"data\":\"eA==\",\"hide\":1,\"name\":\"h.webp\",\"path\":\"Выпуск\"}]");
}

TEST_F(UploadTest, SkipsWhatTheServiceHoldsMatchingCaseAndBackslashes) {
    // Only the keys matter: one value is an object, the other a number. The raw string's double
    // backslash is one backslash once the JSON is read. The Cyrillic name differs in case as well,
    // so lowering ASCII letters alone would send that photo again.
    services.site.route("GET", "/api/5/getalbumphotos",
                        Reply::json(R"({"SHOOT\\to_site\\photos\\IMG_1.WEBP": {"id": 1},
                                        "shoot/TO_SITE/photos.hide/ФОТО.webp": 2})"));
    write_bytes(photos("Shoot") / "img_1.webp", "1");
    write_bytes(photos("Shoot", true) / "фото.webp", "2");
    write_bytes(photos("Shoot") / "new.webp", "3");
    // Letter case is ignored against the list but not in the extension on disk: this file is left
    // out just as the .jpg is, without a log line.
    write_bytes(photos("Shoot") / "capitals.WEBP", "4");
    write_bytes(photos("Shoot") / "other.jpg", "5");
    write_bytes(photos("NoHide") / "solo.webp", "6");  // a shoot without photos.hide

    auto sent = upload();
    ASSERT_TRUE(sent.ok()) << sent.text();
    auto requests = services.primary.requests_to(PTOSERVER);
    ASSERT_EQ(requests.size(), 1u);
    auto chunk = nlohmann::json::parse(requests[0].body);
    ASSERT_EQ(chunk.size(), 2u);
    EXPECT_EQ(chunk[0]["name"], "solo.webp");
    EXPECT_EQ(chunk[1]["name"], "new.webp");
    EXPECT_EQ(sent.text(), "Загрузка завершена: отправлено 2 фото.");
    EXPECT_EQ(sent.logs().size(), 2u);  // the start line and the portrait search
}

TEST_F(UploadTest, NothingNewEndsWithoutProgressOrSearch) {
    // A missing folder counts as nothing to send, not as an error.
    auto missing = upload();  // no capturedphotos at all
    EXPECT_TRUE(missing.ok());
    EXPECT_EQ(missing.text(), "Все фото уже загружены на сервер.");
    EXPECT_TRUE(missing.progress().empty());

    services.site.route("GET", "/api/5/getalbumphotos",
                        Reply::json(R"({"s/to_site/photos/a.webp": 1})"));
    write_bytes(photos("S") / "a.webp", "1");
    auto all_there = upload();
    EXPECT_EQ(all_there.text(), "Все фото уже загружены на сервер.");
    EXPECT_TRUE(all_there.progress().empty());
    EXPECT_TRUE(services.primary.requests_to(PTOSERVER).empty());
    EXPECT_TRUE(services.site.requests_to("/api/5/runvin").empty());
}

TEST_F(UploadTest, ReplyThatIsNotAnObjectMeansNothingIsUploadedYet) {
    // The array names the very photo on disk, yet it is still sent: only the keys of an object are
    // taken as uploaded photos.
    services.site.route("GET", "/api/5/getalbumphotos",
                        Reply::json("[\"s/to_site/photos/a.webp\"]"));
    write_bytes(photos("S") / "a.webp", "1");
    auto sent = upload();
    EXPECT_EQ(sent.text(), "Загрузка завершена: отправлено 1 фото.");
}

TEST_F(UploadTest, UploadedListFailureStopsBeforeSending) {
    write_bytes(photos("S") / "a.webp", "1");
    client->clear_token();
    auto no_token = upload();
    EXPECT_FALSE(no_token.ok());
    EXPECT_EQ(no_token.text(),
              "Не удалось получить список уже загруженных фото: сессия истекла — нужно войти "
              "заново");
    // Without a token the upload fails before any request leaves. The token is then set again so
    // that the second failure comes from the stopped server alone.
    EXPECT_TRUE(services.site.requests().empty());

    client->set_token("tok-5");
    services.site.stop();
    auto offline = upload();
    EXPECT_EQ(offline.text(),
              "Не удалось получить список уже загруженных фото: нет связи с сервером");
    EXPECT_TRUE(services.primary.requests().empty());
}

TEST_F(UploadTest, UnreadableFileIsLoggedAndNotCountedAsSent) {
    write_bytes(photos("S") / "a.webp", "1");
    fs::create_directories(photos("S") / "b.webp");  // listed, but cannot be read
    write_bytes(photos("S") / "c.webp", "3");
    // A FIFO once blocked the upload for good, with the client lock held.
    ASSERT_EQ(::mkfifo((photos("S") / "d.webp").c_str(), 0600), 0);
    auto sent = upload();
    ASSERT_TRUE(sent.ok());
    EXPECT_TRUE(
        sent.logged("Файл не найден, пропускаем: s/to_site/photos/b.webp (это папка, а не файл)"));
    EXPECT_TRUE(
        sent.logged("Файл не найден, пропускаем: s/to_site/photos/d.webp (это не обычный файл)"));
    // The folder and the FIFO take no place in the chunk and do not fail the upload; a.webp and
    // c.webp go together.
    EXPECT_EQ(chunk_sizes(services.primary.requests_to(PTOSERVER)), std::vector<std::size_t>{2});
    EXPECT_EQ(sent.text(), "Загрузка завершена: отправлено 2 фото.");
}

// The body can fail a chunk even when the status is a success: a quota given as text is an error,
// while a quota of another type, or an array, passes. 404 and 410 share a text of their own and
// 401 gives the session text instead of the service's "who"; the 500 passes on the service's
// message.
TEST_F(UploadTest, ChunkOutcomes) {
    struct Case {
        Reply reply;
        std::string want;  // empty: success
    };
    const std::vector<Case> cases = {
        {Reply::json(R"({"quota":"лимит фото исчерпан"})"), "Квота: лимит фото исчерпан"},
        {Reply::json(R"({"quota":12})"), ""},
        {Reply::json(R"({"quota":{"left":0}})"), ""},
        {Reply::json("[]"), ""},
        {Reply::json(R"({"error":"gone"})", 410),
         "сервер не нашёл адрес загрузки (410) — адрес заказа потерян на сервере"},
        {Reply::json(R"({"error":"nope"})", 404),
         "сервер не нашёл адрес загрузки (404) — адрес заказа потерян на сервере"},
        {Reply::json(R"({"error":"boom"})", 500), "сервер ответил 500: boom"},
        {Reply::json(R"({"error":"who"})", 401), "сессия истекла — нужно войти заново"},
        // Not the service's answer but a reply that does not read: its own text.
        {Reply::json("\xEF\xBB\xBF[]"),
         "сервер вернул не JSON: syntax error: unexpected byte-order mark at the start of the "
         "text"},
    };
    write_bytes(photos("S") / "a.webp", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // Keeps the count of searches to this case: one after a success, none after a failed
        // chunk.
        services.site.clear_requests();
        services.primary.route("POST", PTOSERVER, c.reply);
        auto sent = upload();
        if (c.want.empty()) {
            EXPECT_TRUE(sent.ok()) << sent.text();
            EXPECT_EQ(services.site.requests_to("/api/5/runvin").size(), 1u);
        } else {
            EXPECT_FALSE(sent.ok());
            EXPECT_EQ(sent.text(), "Ошибка загрузки чанка: " + c.want);
            EXPECT_TRUE(services.site.requests_to("/api/5/runvin").empty());
        }
        EXPECT_EQ(sent.done_count(), 1u);
    }
}

TEST_F(UploadTest, FailedPortraitSearchStillSucceeds) {
    // The photos are already stored by the time the search is asked for, so its refusal is only
    // logged and the upload still succeeds.
    services.site.route("GET", "/api/5/runvin", Reply::json(R"({"error":"занято"})", 503));
    write_bytes(photos("S") / "a.webp", "1");
    auto sent = upload();
    EXPECT_TRUE(sent.ok());
    EXPECT_TRUE(
        sent.logged("Запущено, но поиск портретов не подтверждён: сервер ответил 503: занято"));
}

TEST_F(UploadTest, EarlierNoticesAreForwardedIntoTheLog) {
    client->push_notice("srv2 снова доступен — возврат на прямой контур");
    write_bytes(photos("S") / "a.webp", "1");
    auto sent = upload();
    EXPECT_TRUE(sent.logged("srv2 снова доступен — возврат на прямой контур"));
    // Notices are taken out of the client, not copied, so a later run does not log them again.
    EXPECT_TRUE(client->take_notices().empty());
}

// The reserve server answers what the stopped or hung primary server cannot.
class UploadFailoverTest : public UploadTest {
  protected:
    // Replaces the client made by the base fixture: each hung reply costs a full time-out, so it
    // is kept to a second.
    UploadFailoverTest() { client = make_client(std::chrono::milliseconds(1000)); }

    // Replies of the reserve server: hang for the listed request numbers (from 1), else accept.
    void reserve_hangs_on(std::vector<int> hung) {
        // The list is captured by value because the handler runs long after this call has
        // returned.
        services.reserve.route("POST", PTOSERVER, [this, hung](const RecordedRequest&) {
            const int n = ++reserve_calls;
            Reply reply = Reply::json("{}");
            if (std::find(hung.begin(), hung.end(), n) != hung.end()) {
                reply.fault = standin::Fault::Hang;
            }
            return reply;
        });
    }

    std::atomic<int> reserve_calls{0};
};

TEST_F(UploadFailoverTest, DroppedChunkIsRetriedAsTwoHalves) {
    services.primary.stop();
    reserve_hangs_on({1});
    make_photos("S", 7, 100);
    auto sent = upload();
    ASSERT_TRUE(sent.ok()) << sent.text();
    // The half is rounded down: 7 / 2 gives 3, and the other 4 go in the second request.
    EXPECT_EQ(chunk_sizes(services.reserve.requests_to(PTOSERVER)),
              (std::vector<std::size_t>{7, 3, 4}));
    // The line is checked by its two ends, since the error text between them comes from the
    // connection.
    EXPECT_TRUE(
        sent.logged_containing("Связь оборвалась на чанке из 7 фото (нет связи с сервером: "));
    EXPECT_TRUE(sent.logged_containing(") — повторяю двумя половинками…"));
    EXPECT_TRUE(sent.logged("srv2 недоступен, работаю через резервный канал srv3"));
    EXPECT_TRUE(sent.logged("сервер недоступен по обоим каналам (srv2 и srv3)"));
    EXPECT_EQ(sent.text(), "Загрузка завершена: отправлено 7 фото.");
}

TEST_F(UploadFailoverTest, FailedFirstHalfStopsTheRetry) {
    services.primary.stop();
    reserve_hangs_on({1, 2});
    make_photos("S", 7, 100);
    auto sent = upload();
    EXPECT_FALSE(sent.ok());
    // Request 1 is the whole chunk and request 2 its first half. Once that hangs too, the other 4
    // photos are not sent and the half is not split further.
    EXPECT_EQ(chunk_sizes(services.reserve.requests_to(PTOSERVER)),
              (std::vector<std::size_t>{7, 3}));
    EXPECT_TRUE(sent.text().starts_with(
        "Ошибка загрузки чанка: повтор половинками не прошёл: нет связи с сервером: "))
        << sent.text();
    EXPECT_TRUE(services.site.requests_to("/api/5/runvin").empty());
}

TEST_F(UploadFailoverTest, SinglePhotoChunkIsNotHalved) {
    services.primary.stop();
    reserve_hangs_on({1});
    make_photos("S", 1, 100);
    auto sent = upload();
    EXPECT_TRUE(sent.text().starts_with("Ошибка загрузки чанка: нет связи с сервером: "))
        << sent.text();
    EXPECT_FALSE(sent.logged_containing("половинками"));
    EXPECT_EQ(services.reserve.requests_to(PTOSERVER).size(), 1u);
}

// 120 photos make chunks of 50, 50 and 20. The primary server accepts the first and hangs on the
// second; that one goes to the reserve, and the third follows it there, hence 50 photos against 50
// + 20 = 70. The hung request is left out of the primary's sum because it was not accepted.
TEST_F(UploadFailoverTest, SwitchesToTheReserveMidUpload) {
    std::atomic<int> primary_calls{0};
    std::atomic<std::size_t> primary_photos{0};
    std::atomic<std::size_t> reserve_photos{0};
    // Probes of the primary server find it still down, so the rest stays on the reserve.
    services.primary.fallback([](const RecordedRequest&) { return Reply::html(502); });
    services.primary.route("POST", PTOSERVER, [&](const RecordedRequest& r) {
        Reply reply = Reply::json("{}");
        if (++primary_calls == 2) {
            reply.fault = standin::Fault::Hang;
        } else {
            primary_photos += nlohmann::json::parse(r.body).size();
        }
        return reply;
    });
    services.reserve.route("POST", PTOSERVER, [&](const RecordedRequest& r) {
        reserve_photos += nlohmann::json::parse(r.body).size();
        return Reply::json("{}");
    });
    make_photos("S", 120, 1000);
    auto sent = upload();
    ASSERT_TRUE(sent.ok()) << sent.text();
    EXPECT_EQ(primary_photos.load(), 50u);
    EXPECT_EQ(reserve_photos.load(), 70u);
    EXPECT_TRUE(sent.logged("srv2 недоступен, работаю через резервный канал srv3"));
    EXPECT_EQ(sent.text(), "Загрузка завершена: отправлено 120 фото.");
}

TEST_F(UploadTest, DesktopTaskHoldsTheClientLockForItsRun) {
    // The client is moved into the shared one, so the fixture's upload(), which uses the old
    // pointer, must not be called after this.
    auto shared = api::make_shared_api_client(std::move(client));
    std::atomic<bool> lock_was_free{false};
    services.primary.route("POST", PTOSERVER, [&](const RecordedRequest&) {
        // Tries the lock from the server's handler while the task waits for its reply. Success
        // would mean the task had let go of the client in mid-run; the lock is then given back so
        // that the task can go on.
        if (shared->mutex.try_lock()) {
            lock_was_free = true;
            shared->mutex.unlock();
        }
        return Reply::json("{}");
    });
    // One new photo is needed: without a chunk the handler would never try the lock, and the check
    // below would pass untested.
    write_bytes(photos("S") / "a.webp", "1");
    auto sent = test::run_op([&](const OpSender& s) { op_task_upload(shared, {order, ALBUM}, s); });
    EXPECT_TRUE(sent.ok()) << sent.text();
    EXPECT_FALSE(lock_was_free.load());
    // Once the task has ended the lock must be free again, or the next user of the shared client
    // would wait for good.
    EXPECT_TRUE(shared->mutex.try_lock());
    shared->mutex.unlock();
}

}  // namespace
}  // namespace kev::ops::files
