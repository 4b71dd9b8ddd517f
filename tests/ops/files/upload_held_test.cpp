// The photos of a chunk an earlier upload left noted (killed before the chunk's reply came) are
// held back until the service lists them or about two minutes have passed since the chunk left;
// a note that does not read holds back every photo about to go the same way. The clock moves
// only while the upload waits, so minutes pass at once.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>

#include "files_test_support.h"
#include "ops/files/chunk_in_flight.h"
#include "ops/files/upload.h"
#include "standin/photo_store.h"
#include "util/text.h"

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using standin::PhotoStore;
using test::write_bytes;
using Clock = std::chrono::system_clock;

constexpr const char* ALL_SENT_22 = "Загрузка завершена: отправлено 22 фото.";
constexpr const char* ALL_SENT_66 = "Загрузка завершена: отправлено 66 фото.";

class UploadHeldTest : public test::ServiceFixture {
  protected:
    // 66 photos; the first 44 are those of the chunk that was in flight.
    UploadHeldTest() {
        for (int i = 0; i < 66; ++i) {
            const std::string name = fmt::format("IMG_{:04}.webp", i);
            write_bytes(order / "capturedphotos/S/to_site/photos" / name,
                        std::string(100, static_cast<char>('a' + i % 26)));
            (i < 44 ? chunk : rest).push_back("S/to_site/photos/" + name);
        }
    }
    std::vector<std::string> chunk_keys() const {
        std::vector<std::string> out;
        for (const auto& key : chunk)
            out.push_back(text::to_lower(key));
        return out;
    }
    // The service stores the chunk this long after it left.
    void stores_late(std::chrono::seconds late) {
        clock.on_wait = [this, late](Clock::time_point now) {
            if (now >= left_at + late)
                for (const auto& key : chunk)
                    store.hold(key);
        };
    }
    test::Sent upload() {
        return test::run_op([&](const OpSender& s) {
            upload_photos(*client, {order, ALBUM}, s, clock.settle());
        });
    }
    std::vector<std::string> received_sorted() const {
        auto out = store.received();
        std::sort(out.begin(), out.end());
        return out;
    }

    PhotoStore store{services, ALBUM};
    test::SteppedClock clock;
    Clock::time_point left_at = clock.at - 1s;  // the chunk left just before the kill
    std::vector<std::string> chunk, rest;
};

// A service that stores the killed chunk 45 s late: its photos wait and are never sent twice.
// One that never lists them: they go once two minutes have passed since the chunk left, not
// sooner, and a note of a chunk that left long ago holds nothing back.
TEST_F(UploadHeldTest, NotedPhotosWaitForTheListOrTwoMinutesSinceTheChunkLeft) {
    struct Case {
        const char* label;
        std::chrono::seconds left_ago;                     // when the chunk left, before the rerun
        std::optional<std::chrono::seconds> stored_after;  // the service lists it then
        std::size_t sent;
        std::string line;
        std::chrono::seconds waited;  // within a second: the note keeps whole seconds
    };
    const std::string never = "Сервер не сохранил фото того чанка — отправлю их (44).";
    const Case cases[] = {
        {"stored 45 s late", 1s, 45s, 22, "Сервер сохранил все 44 фото того чанка.", 50s},
        {"never stored", 1s, std::nullopt, 66, never, 119s},
        {"left three minutes ago", 180s, std::nullopt, 66, never, 0s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        store = PhotoStore(services, ALBUM);
        clock = {};
        left_at = clock.at - c.left_ago;
        if (c.stored_after)
            stores_late(*c.stored_after);
        note_chunk_in_flight(order, chunk_keys(), left_at);

        const auto run = upload();
        EXPECT_EQ(run.text(), c.sent == 22 ? ALL_SENT_22 : ALL_SENT_66);
        EXPECT_TRUE(run.logged(c.line)) << ::testing::PrintToString(run.logs());
        EXPECT_EQ(run.logged("Сервер пока не показывает 44 фото — не отправляю их, пока он их не "
                             "покажет или не пройдёт две минуты с отправки того чанка."),
                  c.waited > 0s);
        EXPECT_LE(clock.waited, c.waited);
        EXPECT_GE(clock.waited + 1s, c.waited);
        EXPECT_EQ(store.received().size(), c.sent);
        EXPECT_EQ(store.received_twice(), std::vector<std::string>{});
        EXPECT_FALSE(chunk_in_flight(order).has_value());
    }
}

// A chunk whose reply this run lost, stored by the service only some 50 s after it left: its
// photos wait for the list, saying so, rather than go again after half a minute.
TEST_F(UploadHeldTest, AChunkWhoseReplyIsLostWaitsForTheListAsLong) {
    client = make_client(kev::testing::scaled(std::chrono::milliseconds(300)));
    store.fault_on(1, PhotoStore::ChunkFault::StoreAtLaterListThenHang);
    store.store_at_later_list(6);  // the list is asked every 10 s from the lost reply on
    const auto run = upload();
    EXPECT_EQ(run.text(), ALL_SENT_66);
    EXPECT_TRUE(
        run.logged("Ответ на чанк не пришёл, и сервер пока не показывает 50 фото из него — "
                   "не отправляю их снова, пока он их не покажет или не пройдёт две "
                   "минуты с отправки чанка."))
        << ::testing::PrintToString(run.logs());
    EXPECT_TRUE(run.logged("Ответ на чанк из 50 фото не пришёл, но сервер принял их все."));
    EXPECT_EQ(clock.waited, std::chrono::seconds(50));
    EXPECT_EQ(store.received_twice(), std::vector<std::string>{});
    EXPECT_EQ(store.received().size(), 66u);
    EXPECT_FALSE(chunk_in_flight(order).has_value());
}

// The list failing while the photos wait ends the upload with nothing sent; the note stays, and
// the next upload asks again, still counting from when the chunk left.
TEST_F(UploadHeldTest, AListThatFailsWhileWaitingLeavesTheNoteForTheNextRun) {
    note_chunk_in_flight(order, chunk_keys(), left_at);
    store.refuse_list_on(2);  // the first is the upload's own, the second the first of the wait
    const auto first = upload();
    EXPECT_FALSE(first.ok());
    EXPECT_TRUE(first.text().starts_with("Не удалось получить список уже загруженных фото: "))
        << first.text();
    EXPECT_EQ(store.chunk_requests(), 0);
    ASSERT_TRUE(chunk_in_flight(order).has_value());
    EXPECT_EQ(chunk_in_flight(order)->left_at,
              std::chrono::time_point_cast<std::chrono::seconds>(left_at));

    stores_late(45s);
    const auto second = upload();
    EXPECT_EQ(second.text(), ALL_SENT_22);
    EXPECT_TRUE(second.logged("Сервер сохранил все 44 фото того чанка."));
    EXPECT_EQ(received_sorted(), rest);
}

// A note that is there but does not read still says a chunk was in flight: every photo about
// to go waits for the list the same way, and only what the service does not hold goes.
TEST_F(UploadHeldTest, ANoteThatDoesNotReadHoldsBackEveryPhotoAboutToGo) {
    const std::string whole = fmt::format(
        R"({{"keys":["{}"],"sent_at":{}}})", fmt::join(chunk_keys(), "\",\""),
        std::chrono::duration_cast<std::chrono::seconds>(left_at.time_since_epoch()).count());
    const struct {
        const char* label;
        std::string bytes;
    } notes[] = {
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"garbled", "\x01\x02{keys"},
        {"zeroed", std::string(64, '\0')},
        {"empty", ""},
        {"keys that are no texts", R"({"keys":[1,2,3]})"},
    };
    for (const auto& n : notes) {
        SCOPED_TRACE(n.label);
        store = PhotoStore(services, ALBUM);
        clock = {};
        write_bytes(order / CHUNK_IN_FLIGHT_NAME, n.bytes);
        // Written just now, so the two minutes run from now.
        left_at = clock.at;
        stores_late(45s);
        const auto run = upload();
        EXPECT_EQ(run.text(), ALL_SENT_22);
        EXPECT_TRUE(run.logged(
            "Прошлая загрузка не дождалась ответа на чанк, а её запись о нём не читается — "
            "сверяю со списком сервера все 66 фото, чтобы не отправить дважды те, что ушли с "
            "ним…"))
            << ::testing::PrintToString(run.logs());
        EXPECT_TRUE(run.logged("Сервер уже хранит 44 из них; остальные 22 отправлю."))
            << ::testing::PrintToString(run.logs());
        // Every photo about to go waits out the rest of the two minutes: most are new.
        EXPECT_GE(clock.waited, 115s);
        EXPECT_LE(clock.waited, 121s);
        EXPECT_EQ(received_sorted(), rest);
        EXPECT_FALSE(fs::exists(order / CHUNK_IN_FLIGHT_NAME));
    }
}

// A note of an earlier version has no time of its own: the chunk left when it was written.
TEST(ChunkInFlight, ANoteWithoutItsTimeLeftWhenItWasWritten) {
    test::TempDir dir;
    write_bytes(dir.path() / CHUNK_IN_FLIGHT_NAME, R"({"keys":["s/to_site/photos/a.webp"]})");
    const auto past = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    fs::last_write_time(dir.path() / CHUNK_IN_FLIGHT_NAME, past);
    const auto note = chunk_in_flight(dir.path());
    ASSERT_TRUE(note.has_value());
    EXPECT_TRUE(note->readable);
    EXPECT_EQ(note->keys, std::set<std::string>{"s/to_site/photos/a.webp"});
    const auto ago = Clock::now() - note->left_at;
    EXPECT_GE(ago, std::chrono::minutes(9));
    EXPECT_LE(ago, std::chrono::minutes(11));
    EXPECT_FALSE(chunk_in_flight(dir.path() / "none").has_value());
}

}  // namespace
}  // namespace kev::ops::files
