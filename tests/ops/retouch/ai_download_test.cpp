// The download of processed photos from the primary file server.
#include "retouch_fixture.h"

#include "ops/engine/order_folder.h"
#include "ops/engine/order_lock.h"
#include "ops/files/placement_record.h"
#include "ops/retouch/ai_download.h"
#include "ops/retouch/frames.h"

namespace kev::ops::retouch::test {
namespace {

using nlohmann::json;
using standin::Reply;

// Scripts the primary file server for order 77 and runs whole downloads against it. A route stays
// in force until it is set again, so a second download() in one test meets the same list and files
// unless the test changes them.
class AiDownload : public RetouchTest {
  public:
    void SetUp() override {
        RetouchTest::SetUp();
        client_->set_token("tok-r");
    }
    // Each run gets its own channel, so the collected logs, progress and final result belong to
    // that run alone.
    Collected download() {
        auto ch = make_op_channel();
        download_ai_results(*client_, order_, ch.sender);
        return collect(ch);
    }
    void ready(const std::string& list) {
        svc_.primary.route("GET", "/api/77/jpg/ready", Reply::json(list));
    }
    void serve(const std::string& file_name, const std::string& bytes) {
        svc_.primary.route("GET", "/ai/out/" + file_name, Reply::text(bytes, 200, "image/jpeg"));
    }
    // Gives one element per confirmation request, so an empty result means that no confirmation
    // was sent at all.
    std::vector<json> consumed() {
        std::vector<json> out;
        for (const auto& r : svc_.primary.requests_to("/api/jpg/consumed")) {
            out.push_back(json::parse(r.body));
        }
        return out;
    }
    // The comment text makes JPEGs differ in their bytes, which lets a test tell by content which
    // file ended up where.
    const std::string jpeg_ = standin::tiny_jpeg_with_comment("processed");
};

TEST_F(AiDownload, WritesProcessedPhotosOverFramesOnlyWithTheOriginalInTheReserve) {
    const auto a = add_frame("a.jpg");
    const std::string processed_before = standin::tiny_jpeg_with_comment("earlier");
    write(jpg() / "c.jpg", processed_before);  // retouched before: its original is in the reserve
    write(bak() / "c.jpg", "c original");
    // Three of the six entries can be placed. p2 has no original name, and the names of p4 and p5
    // point outside the photo folder. p3 has a name but no photo id, which must not stop it.
    ready(R"([{"filename":"p1.jpg","original_name":"a.jpg","photo_id":17},
              {"filename":"p2.jpg","photo_id":"x"},
              {"filename":"p3.jpg","original_name":"c.jpg"},
              {"filename":"p4.jpg","original_name":"../evil.jpg","photo_id":4},
              {"filename":"p5.jpg","original_name":"C:evil.jpg","photo_id":5},
              {"filename":"p6.jpg","original_name":"new.jpg","photo_id":"n"}])");
    for (const auto* f : {"p1.jpg", "p3.jpg", "p6.jpg"}) {
        serve(f, jpeg_);
    }
    auto c = download();
    EXPECT_EQ(c.done_ok.value_or(""), "Скачано обработанных фото: 3 в album\\jpg.");
    EXPECT_TRUE(c.logged("Скачиваю 6 обработанных файлов…"));
    EXPECT_EQ(read(jpg() / "a.jpg"), jpeg_);
    // The reserve had no a.jpg, so the replaced file becomes its original there. For c.jpg the
    // reserve is already filled and must not be overwritten, so the earlier result goes to
    // jpg.replaced instead.
    EXPECT_EQ(read(bak() / "a.jpg"), a);  // no original is lost to a processed photo
    EXPECT_EQ(read(jpg() / "c.jpg"), jpeg_);
    EXPECT_EQ(read(bak() / "c.jpg"), "c original");
    EXPECT_EQ(read(jpg() / "new.jpg"), jpeg_);
    EXPECT_FALSE(std::filesystem::exists(order_.folder / "album" / "evil.jpg"));
    // Progress counts list entries, skipped ones included, so it reaches 6 of 6 although three
    // photos were written.
    EXPECT_EQ(c.progress.front(), (std::pair<std::uint64_t, std::uint64_t>{1, 6}));
    EXPECT_EQ(c.progress.back(), (std::pair<std::uint64_t, std::uint64_t>{6, 6}));
    // One request confirms just the three photos written, in list order. Ids are sent as text: the
    // number 17 becomes "17" and the id missing from p3 becomes an empty string.
    EXPECT_EQ(consumed(), (std::vector<json>{json{{"photo_ids", {"17", "", "n"}}}}));
    EXPECT_TRUE(c.logged("Заменён a.jpg: прежний файл сохранён как album\\jpg.bak\\a.jpg."));
    EXPECT_TRUE(
        c.logged("Заменён c.jpg: прежний файл сохранён как album\\jpg.replaced\\c (заменён).jpg."));
    EXPECT_EQ(read(order_.folder / "album" / "jpg.replaced" / "c (заменён).jpg"), processed_before);
}

TEST_F(AiDownload, AFileTheReserveDoesNotHoldIsSetAsideAndTheFrameKeepsItsStanding) {
    struct Case {
        std::string what;
        bool retouched;  // the retouch's result stood there before the studio's file
    };
    const std::vector<Case> cases = {
        {"a studio's file while the frame's job is in flight", false},
        {"a reshoot over a retouched frame", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The names given to set-aside files depend on what already lies there, so each case
        // starts from an empty order.
        std::filesystem::remove_all(order_.folder);
        // With an original already in the reserve, the file standing in the photo folder has to be
        // set aside elsewhere.
        write(bak() / "X.jpg", "X original");
        const std::string mine = standin::tiny_jpeg_with_comment("the studio's own X");
        // This first download moves the retouched file to "X (заменён).jpg". The studio's file
        // written afterwards then finds that name taken and gets "X (2) (заменён).jpg".
        if (k.retouched) {
            write(jpg() / "X.jpg", standin::tiny_jpeg_with_comment("retouched X"));
            ready(R"([{"filename":"r.jpg","original_name":"X.jpg","photo_id":1}])");
            serve("r.jpg", jpeg_);
            ASSERT_TRUE(download().done_ok);  // the retouch's result is set aside the same way
        }
        write(jpg() / "X.jpg", mine);
        // Taken after the studio's file is in place and before the download, as the state the
        // download has to preserve.
        const auto before = list_retouch_frames(order_.folder);
        ready(R"([{"filename":"p.jpg","original_name":"X.jpg","photo_id":2}])");
        const std::string processed = standin::tiny_jpeg_with_comment("processed X");
        serve("p.jpg", processed);
        auto c = download();
        EXPECT_EQ(c.done_ok.value_or(""), "Скачано обработанных фото: 1 в album\\jpg.");
        EXPECT_EQ(read(jpg() / "X.jpg"), processed);
        EXPECT_EQ(read(bak() / "X.jpg"), "X original");
        const auto aside = order_.folder / "album" / "jpg.replaced";
        const std::string name = k.retouched ? "X (2) (заменён).jpg" : "X (заменён).jpg";
        EXPECT_EQ(read(aside / name), mine);
        EXPECT_TRUE(c.logged("Заменён X.jpg: прежний файл сохранён как album\\jpg.replaced\\" +
                             name + "."));
        if (k.retouched) {
            EXPECT_EQ(read(aside / "X (заменён).jpg"),
                      standin::tiny_jpeg_with_comment("retouched X"));
        }
        // A later retouch sees the frame as it saw it before the download.
        const auto after = list_retouch_frames(order_.folder);
        EXPECT_EQ(after.processed_names, before.processed_names);
        EXPECT_EQ(after.new_frames.size(), before.new_frames.size());

        // The same photo fetched again moves nothing more.
        auto again = download();
        EXPECT_FALSE(again.logged_part("Заменён"));
        EXPECT_EQ(read(jpg() / "X.jpg"), processed);
    }
}

TEST_F(AiDownload, WaitsForARetouchOfTheOrderAndClearsWhatAKilledOneLeft) {
    const auto a = add_frame("a.jpg");
    write(jpg() / ".kev-00000000deadbeef.tmp", "half a result");
    ready(R"([{"filename":"p1.jpg","original_name":"a.jpg","photo_id":1}])");
    serve("p1.jpg", jpeg_);
    {
        // The inner block limits the lock's life: it is released at the closing brace, and the
        // download after it can go ahead.
        const auto held = take_order_lock(order_.folder, LOCK_RETOUCH);
        ASSERT_TRUE(held.held());
        auto busy = download();
        EXPECT_EQ(busy.done_err.value_or(""),
                  "Ретушь по этому заказу уже выполняется — дождитесь окончания.");
        // A refused download leaves the frame alone and confirms nothing, so the photos can still
        // be fetched later.
        EXPECT_EQ(read(jpg() / "a.jpg"), a);
        EXPECT_TRUE(consumed().empty());
    }
    auto c = download();
    EXPECT_EQ(c.done_ok.value_or(""), "Скачано обработанных фото: 1 в album\\jpg.");
    // The leftover goes during the run that holds the lock, when no live retouch can own it.
    EXPECT_FALSE(std::filesystem::exists(jpg() / ".kev-00000000deadbeef.tmp"));
}

TEST_F(AiDownload, BadBodiesAndFailuresKeepTheFrame) {
    const auto a = add_frame("a.jpg");
    const auto b = add_frame("b.jpg");
    ready(R"([{"filename":"p1.jpg","original_name":"a.jpg","photo_id":1},
              {"filename":"p2.jpg","original_name":"b.jpg","photo_id":2}])");
    // The status is 200 but the body is a page, so only a check of the content keeps it from
    // replacing the frame.
    svc_.primary.route("GET", "/ai/out/p1.jpg", Reply::html(200));
    svc_.primary.route("GET", "/ai/out/p2.jpg", Reply::json(R"({"error":"x"})", 500));
    // The reserve server fails in the same way, so turning to it cannot rescue p2.
    svc_.reserve.route("GET", "/ai/out/p2.jpg", Reply::json(R"({"error":"x"})", 500));
    auto c = download();
    // A photo that fails is logged and skipped. The operation itself still ends well, with a count
    // of 0.
    EXPECT_EQ(c.done_ok.value_or(""), "Скачано обработанных фото: 0 в album\\jpg.");
    EXPECT_TRUE(c.logged("Не скачано a.jpg: сервер прислал не JPEG"));
    EXPECT_TRUE(c.logged_part("Не скачано b.jpg: "));
    EXPECT_EQ(read(jpg() / "a.jpg"), a);
    EXPECT_EQ(read(jpg() / "b.jpg"), b);
    EXPECT_FALSE(std::filesystem::exists(jpg() / ".a.jpg.part"));
    EXPECT_TRUE(consumed().empty());
}

TEST_F(AiDownload, ListAnswersThatEndTheOperation) {
    ready(R"({"items": []})");
    auto object = download();
    // An answer that is not an array ends the operation quietly with an empty success text. The
    // "-" default tells that apart from no success at all.
    EXPECT_EQ(object.done_ok.value_or("-"), "");
    EXPECT_TRUE(object.logs.empty());
    svc_.primary.route("GET", "/api/77/jpg/ready", Reply::json(R"({"error":"нет"})", 403));
    svc_.reserve.route("GET", "/api/77/jpg/ready", Reply::json(R"({"error":"нет"})", 403));
    auto refused = download();
    EXPECT_EQ(
        refused.done_err.value_or("").rfind("Не удалось получить список обработанных файлов: ", 0),
        0u);
    // Setting the list again replaces the primary's 403, while the reserve still refuses.
    ready(R"([{"filename":"p1.jpg","original_name":"a.jpg","photo_id":1}])");
    serve("p1.jpg", jpeg_);
    // By the time of the confirmation the photos are already written, so its failure is only
    // logged and the count stays 1.
    svc_.primary.route("POST", "/api/jpg/consumed", Reply::json(R"({"error":"занято"})", 500));
    auto unconfirmed = download();
    EXPECT_TRUE(unconfirmed.logged_part("Сервер не подтвердил удаление: "));
    EXPECT_EQ(unconfirmed.done_ok.value_or(""), "Скачано обработанных фото: 1 в album\\jpg.");
    auto n = probe_jpg_ready(*client_, 77);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1u);
}

TEST_F(AiDownload, AFileServerThatAnswersWithAnErrorIsNamedByItsStatus) {
    struct Case {
        std::string what;
        std::string path;  // the request answered 500
        std::string text;  // the Done's error or a Log line
    };
    const std::vector<Case> cases = {
        {"the list", "/api/77/jpg/ready",
         "Не удалось получить список обработанных файлов: файловый сервер ответил 500"},
        {"a file", "/ai/out/p1.jpg", "Не скачано a.jpg: файловый сервер ответил 500"},
        {"the consumed notice", "/api/jpg/consumed",
         "Сервер не подтвердил удаление: файловый сервер ответил 500"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(order_.folder);
        add_frame("a.jpg");
        // With two photos listed, the failure of p1 still leaves p2 to be taken, and the run goes
        // on to its confirmation.
        ready(R"([{"filename":"p1.jpg","original_name":"a.jpg","photo_id":1},
                  {"filename":"p2.jpg","original_name":"b.jpg","photo_id":2}])");
        serve("p1.jpg", jpeg_);
        serve("p2.jpg", jpeg_);
        // Every round sets all its routes anew, then overrides one, so the error of the previous
        // case does not carry over.
        svc_.primary.route("POST", "/api/jpg/consumed", Reply::json("{}"));
        svc_.primary.route(k.path == "/api/jpg/consumed" ? "POST" : "GET", k.path,
                           Reply::html(500));
        auto c = download();
        // A failed list ends the operation with the error, while the other two failures appear as
        // log lines, so either place may hold the text.
        EXPECT_TRUE(c.done_err.value_or("") == k.text || c.logged(k.text));
        for (const auto& line : c.logs) {
            // The server did answer, so no message may claim that there was no connection.
            EXPECT_EQ(line.find("нет связи"), std::string::npos) << line;
        }
        EXPECT_EQ(c.done_err.value_or("").find("нет связи"), std::string::npos);
    }
}

// The service's photo that came where no frame stood is a processed frame: the retouch never
// sends it nor takes it for an original, also when its placement record was cut by a kill.
TEST_F(AiDownload, ThePhotoWhereNoFrameStoodIsNeverSentForRetouch) {
    const auto record = order_.folder / "album" / files::AI_PLACED_NAME;
    // A record line broken off in the middle of a key, with no closing brace and no line break.
    const std::string cut = R"({"id":"X.jpg","name":"X.jpg","sha)";
    struct Case {
        std::string what;
        std::function<void(AiDownload&)> before;  // the record before the download
        std::function<void(AiDownload&)> after;   // and after it
    };
    // The second case leaves the cut line for the download to write after. The third joins it to
    // the front of the finished record, so the first line no longer parses as a whole.
    const std::vector<Case> cases = {
        {"as placed", [](AiDownload&) {}, [](AiDownload&) {}},
        {"a line cut by a kill before it", [&](AiDownload& t) { t.write(record, cut); },
         [](AiDownload&) {}},
        {"its line glued onto a cut one", [](AiDownload&) {},
         [&](AiDownload& t) { t.write(record, cut + t.read(record)); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(order_.folder);
        std::filesystem::create_directories(order_.folder);
        k.before(*this);
        ready(R"([{"filename":"p1.jpg","original_name":"N.jpg","photo_id":1}])");
        serve("p1.jpg", jpeg_);
        ASSERT_TRUE(download().done_ok);
        k.after(*this);
        // N.jpg has no original in the reserve, just like a frame not yet retouched. It must be
        // kept off the list of new frames even with the damaged record.
        EXPECT_TRUE(list_retouch_frames(order_.folder).new_frames.empty());
        // The second run checks that the first one changed nothing that would make the photo look
        // new.
        for (int again = 0; again < 2; ++again) {
            auto c = run();
            // Takes whichever ending the run reported, so a failed comparison shows the actual
            // text.
            EXPECT_EQ(c.done_ok.value_or(c.done_err.value_or("")),
                      "Все кадры уже обработаны — повторная отправка не нужна.");
        }
        EXPECT_TRUE(retouch_->submissions().empty());
        EXPECT_EQ(read(jpg() / "N.jpg"), jpeg_);
        EXPECT_FALSE(std::filesystem::exists(bak() / "N.jpg"));
    }
}

// A photo offered in two versions at every download: each version is kept once, never again,
// and neither is taken for the frame's original.
TEST_F(AiDownload, APhotoOfferedInTwoVersionsIsSetAsideOnlyOnce) {
    const auto v1 = standin::tiny_jpeg_with_comment("version 1");
    const auto v2 = standin::tiny_jpeg_with_comment("version 2");
    ready(R"([{"filename":"p1.jpg","original_name":"N.jpg","photo_id":1},
              {"filename":"p2.jpg","original_name":"N.jpg","photo_id":2}])");
    serve("p1.jpg", v1);
    serve("p2.jpg", v2);
    const auto replaced = order_.folder / "album" / "jpg.replaced";
    std::vector<std::string> kept;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(download().done_ok);
        // Both entries go to the same name in list order, so version 2 is written last in every
        // round.
        EXPECT_EQ(read(jpg() / "N.jpg"), v2);
        EXPECT_FALSE(std::filesystem::exists(bak() / "N.jpg"));
        kept.clear();
        // Round 0 sets version 1 aside when version 2 replaces it. Round 1 puts version 1 over
        // version 2, which is then set aside too. From there on both are already kept, and later
        // rounds add nothing.
        for (const auto& e : std::filesystem::directory_iterator(replaced)) {
            kept.push_back(read(e.path()));
        }
        std::sort(kept.begin(), kept.end());
        // On sorted contents, unique returns the end only when no two neighbours are equal.
        EXPECT_EQ(std::unique(kept.begin(), kept.end()), kept.end());  // no version twice
    }
    EXPECT_LE(kept.size(), 2u);
}

// The order folder renamed while a photo downloads: that photo is not written at the old path,
// no photo is asked for after it, none is confirmed as taken, and the download ends with the
// move named.
TEST_F(AiDownload, APhotoIsNeitherWrittenNorAskedForOnceTheOrderWent) {
    const auto renamed = order_.folder.parent_path() / "renamed order";
    // Made while the folder is still at its old path, so that it can later report the move.
    const OrderPlace place(order_.folder);
    ready(R"([{"filename":"p1.jpg","original_name":"a.jpg","photo_id":1},
              {"filename":"p2.jpg","original_name":"b.jpg","photo_id":2}])");
    // The rename happens inside the request: the folder is in place when p1 is asked for and gone
    // when its bytes arrive. The answer itself is good, so only the move can stop the write.
    svc_.primary.route("GET", "/ai/out/p1.jpg", [&](const standin::RecordedRequest&) {
        std::filesystem::rename(order_.folder, renamed);
        return Reply::text(jpeg_, 200, "image/jpeg");
    });
    serve("p2.jpg", jpeg_);
    svc_.primary.route("POST", "/api/jpg/consumed", Reply::json("{}"));
    auto c = download();
    // The fallback text makes the comparison fail if no move is noticed, instead of letting two
    // empty strings match.
    EXPECT_EQ(c.done_err.value_or(""), place.moved(false).value_or("(in place)"));
    EXPECT_TRUE(svc_.primary.requests_to("/ai/out/p2.jpg").empty());
    EXPECT_TRUE(consumed().empty());
    // Writing to the old path with its folders created on the way would bring the order folder
    // back, so its absence is checked too.
    EXPECT_FALSE(std::filesystem::exists(order_.folder));
    EXPECT_FALSE(std::filesystem::exists(renamed / "album" / "jpg" / "a.jpg"));
}

}  // namespace
}  // namespace kev::ops::retouch::test
