// The retouch run against the stand-in service: what is sent, what comes back, and that
// every original survives every outcome.
#include "retouch_fixture.h"

#include "ops/engine/file_safety.h"
#include "ops/engine/order_lock.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/result_file.h"

namespace kev::ops::retouch::test {
namespace {

using nlohmann::json;
using standin::RetouchService;

// Twelve frames at ten per packet make one packet of ten and one of two. The test follows the
// bytes all the way: what is sent equals the frame, the result takes the frame's name, and the
// original lies in the reserve. A second run must then find nothing left to do.
TEST_F(RetouchTest, SendsPacketsAndWritesResultsOverTheFramesKeepingOriginals) {
    std::map<std::string, std::string> originals;
    for (int i = 0; i < 12; ++i) {
        const std::string name = fmt::format("IMG_{:02}.jpg", i);
        originals[name] = add_frame(name);
    }
    // The chain has to reach the service unchanged inside the packet's meta, where it is compared
    // as a whole.
    const json chain = json::array({json{{"params", {{"b", 6}, {"h", 10}}}, {"tool", "teeth"}}});
    auto c = run(chain);
    ASSERT_TRUE(c.done_ok) << c.done_err.value_or("");
    EXPECT_EQ(c.dones, 1);
    EXPECT_EQ(c.done_ok->rfind("Ретушь готова: 12 кадров записаны в папку оригиналов", 0), 0u)
        << *c.done_ok;
    for (const auto& [name, bytes] : originals) {
        EXPECT_EQ(read(jpg() / name), RetouchService::result_of(bytes)) << name;
        EXPECT_EQ(read(bak() / name), bytes) << name;
    }
    const auto subs = retouch_->submissions();
    ASSERT_EQ(subs.size(), 2u);
    std::vector<std::string> sent_names;
    // Two senders work at once, so the order in which the packets arrive is not fixed. The loop
    // therefore counts packets of ten and does not expect one at index 0; two packets, one of them
    // with ten, and twelve names in total leave only 10 + 2.
    std::size_t ten = 0;
    for (const auto& s : subs) {
        EXPECT_EQ(s.authorization, "Bearer tok-r");
        const auto& ids = s.meta.at("ids");
        // The ids and the file parts are parallel lists: id number i belongs to file number i. A
        // different length or order would tie a result to the wrong frame.
        ASSERT_EQ(ids.size(), s.files.size());
        // The count is that of this packet, 10 or 2, and not the 12 of the whole run.
        EXPECT_EQ(s.meta.at("albums"), (json{{"77", s.files.size()}}));
        EXPECT_EQ(s.meta.at("params"), (json{{"chain", chain}, {"out_format", "jpg"}}));
        ten += s.files.size() == 10;
        for (std::size_t i = 0; i < s.files.size(); ++i) {
            EXPECT_EQ(s.files[i].name, "file[]");
            EXPECT_EQ(s.files[i].content_type, "");
            EXPECT_EQ(ids[i].get<std::string>().rfind("77/" + s.files[i].file_name + "#", 0), 0u);
            EXPECT_EQ(s.files[i].content, originals[s.files[i].file_name]);
            sent_names.push_back(s.files[i].file_name);
        }
    }
    EXPECT_EQ(ten, 1u);
    EXPECT_EQ(sent_names.size(), 12u);
    // Once the last job is done the store file itself is gone, not only its entries.
    EXPECT_FALSE(std::filesystem::exists(base_ / "retouch_pending.json"));
    EXPECT_FALSE(running_jobs_contains(77));
    EXPECT_TRUE(
        c.logged("Оригиналы перемещены в резерв; конвейер: 12 кадров, пакетов 2, по 10 кадров, "
                 "отправителей 2."));
    // The first report already knows the total, 0 of 12, and the last one reaches it.
    EXPECT_EQ(c.progress.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 12}));
    EXPECT_EQ(c.progress.back(), (std::pair<std::uint64_t, std::uint64_t>{12, 12}));
    // A second run finds nothing new.
    auto again = run();
    // The frames now differ from their copies in the reserve, which is what marks them as
    // processed; having nothing to send is a success here, not an error.
    EXPECT_EQ(again.done_ok.value_or(""),
              "Все кадры уже обработаны — повторная отправка не нужна.");
    EXPECT_TRUE(again.logged_part(
        "Уже обработаны ранее и не отправляются повторно (12): IMG_00.jpg, IMG_01.jpg"));
}

// One run mixes several answers: accepted, refused for two different reasons, and already queued.
// Only the refused frames go back, and the run still succeeds because the other two bring results.
TEST_F(RetouchTest, RefusalsPutOriginalsBackAndQueuedFramesCountAsAccepted) {
    const auto a = add_frame("a.jpg");
    const auto b = add_frame("b.jpg");
    const auto t1 = add_frame("t1.jpg");
    const auto t2 = add_frame("t2.jpg");
    add_frame("q.jpg");
    retouch_->reject_name("b.jpg", "not_in_work");
    retouch_->reject_name("t1.jpg", "tariff_denied");
    retouch_->reject_name("t2.jpg", "tariff_denied");
    // q.jpg is already known to the service from an earlier submission, which it registers
    // only after the run's question before sending.
    const std::string q_id = imagehash(77, jpg() / "q.jpg");
    // The earlier job's result is made from other bytes than q.jpg holds, so the last check of the
    // test can tell that the run used this job and not one made from a new submission.
    retouch_->add_done_job(q_id, "from before");
    retouch_->unseen_for(q_id, 1);
    auto c = run();
    ASSERT_TRUE(c.done_ok) << c.done_err.value_or("");
    EXPECT_TRUE(c.logged("q.jpg: уже принят сервером ранее — считаю принятым."));
    EXPECT_TRUE(c.logged_part("Отклонён 77/b.jpg#"));
    EXPECT_TRUE(c.logged_part(": заказ не в работе."));
    // Two refusals with the same reason share one line with a count, while the single refusal of
    // b.jpg is named by its id.
    EXPECT_TRUE(c.logged("Отклонены 2 кадра: в тарифе выключена ретушь."));
    EXPECT_TRUE(c.logged("Оригинал b.jpg возвращён из резерва."));
    EXPECT_FALSE(c.logged("Оригинал t1.jpg возвращён из резерва."));  // quiet: several refused
    for (const auto& [name, bytes] : {std::pair{"b.jpg", b}, {"t1.jpg", t1}, {"t2.jpg", t2}}) {
        // A refused frame returns by a move: its bytes are in album/jpg again and its copy in the
        // reserve is gone.
        EXPECT_EQ(read(jpg() / name), bytes) << name;
        EXPECT_FALSE(std::filesystem::exists(bak() / name)) << name;
    }
    EXPECT_EQ(read(jpg() / "a.jpg"), RetouchService::result_of(a));
    EXPECT_EQ(read(jpg() / "q.jpg"), RetouchService::result_of("from before"));
}

TEST_F(RetouchTest, StorageFullPausesAndPutsThePacketBack) {
    std::map<std::string, std::string> originals;
    for (int i = 0; i < 25; ++i) {
        const std::string name = fmt::format("f{:02}.jpg", i);
        originals[name] = add_frame(name);
    }
    // At ten per packet, 25 frames make packets of 10, 10 and 5, so there is still work to send
    // after the pauses. A full storage is a reason to wait and not a refusal of the frames, which
    // is why no line may say that one was rejected.
    retouch_->storage_full_for(2);
    auto c = run();
    EXPECT_TRUE(
        c.logged("Хранилище заполнено. Пауза: ждём место, продолжаем через 15 с… (на сервере "
                 "свободно 1.5 ГБ)"));
    EXPECT_TRUE(c.logged_part("продолжаем через 30 с…") || c.logged_part("продолжаем через 15 с…"));
    EXPECT_FALSE(c.logged_part("Отклонён"));
    for (const auto& [name, bytes] : originals) {
        // Every frame is either retouched with its original in the reserve, or back untouched.
        const auto now = read(jpg() / name);
        // How the run ends is left open, so the files alone are judged. Unchanged bytes mean that
        // the original came back, and then the reserve must not hold it too; any other content
        // must be this frame's own result.
        if (now == bytes) {
            EXPECT_FALSE(std::filesystem::exists(bak() / name)) << name;
        } else {
            EXPECT_EQ(now, RetouchService::result_of(bytes)) << name;
            EXPECT_EQ(read(bak() / name), bytes) << name;
        }
    }
}

// Whatever goes wrong after sending, the original comes back; what differs is the job. One that
// failed on the service has no result to wait for and is dropped, while one whose result could not
// be fetched stays in the store and is mentioned in the final message.
TEST_F(RetouchTest, FailedJobsAndBadResultsGiveTheOriginalBack) {
    struct Case {
        std::string what;
        std::function<void(RetouchTest&)> arrange;
        std::string log_part;
        bool kept = true;  // the job stays: its result is fetched next time
    };
    const std::vector<Case> cases = {
        {"service error",
         [](RetouchTest& t) {
             t.retouch_->set_default_script({"processing", "error"});
         },
         "Кадр a.jpg: ошибка сервера: модель не справилась", false},
        {"not a JPEG",
         [](RetouchTest& t) {
             // The status code is 200, so only the content can show that this page is not a
             // picture.
             t.retouch_->server.route_prefix(
                 "GET", "/results/",
                 [](const standin::RecordedRequest&) { return standin::Reply::html(200); });
         },
         "Не скачано a.jpg: сервер прислал не JPEG"},
        {"cut short",
         [](RetouchTest& t) {
             // The body opens with JPEG markers and then breaks off. The expected line stops at
             // the colon, so the wording of the reason is left open.
             t.retouch_->server.route_prefix(
                 "GET", "/results/", [](const standin::RecordedRequest&) {
                     auto r = standin::Reply::text(
                         std::string("\xFF\xD8\xFF\xE0", 4) + std::string(500, 'x'), 200,
                         "image/jpeg");
                     r.fault = standin::Fault::CloseMidBody;
                     return r;
                 });
         },
         "Не скачано a.jpg:"},
        {"host-changing address",
         [](RetouchTest& t) {
             // If this path were joined to the end of a base address, the text before @ would
             // become user information and evil.invalid the host, and the download would go there.
             // One frame is sent, so the whole ids parameter is a single id and can serve as the
             // key.
             t.retouch_->server.route(
                 "GET", "/retouch/status", [](const standin::RecordedRequest& r) {
                     return standin::Reply::json(json{
                         {"items",
                          {{r.params.at("ids"), {{"state", "done"}, {"out", "@evil.invalid/x"}}}}}}
                                                     .dump());
                 });
         },
         "Не скачано a.jpg: сервер прислал недопустимый путь к результату «@evil.invalid/x»"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(order_.folder);
        const auto original = add_frame("a.jpg");
        c.arrange(*this);
        auto r = run();
        EXPECT_TRUE(r.logged_part(c.log_part));
        // All frames failing is an error, not a success with 0 frames.
        EXPECT_EQ(
            r.done_err.value_or(""),
            "Ни один кадр не вернулся с ретуши: ошибок 1 — оригиналы возвращены, смотрите журнал." +
                std::string(c.kept ? " Ещё 1 кадр заказа ждёт результата на сервере — докачаю при "
                                     "следующем открытии заказа."
                                   : ""));
        // An empty optional from the store is read as no jobs, so the case that keeps nothing
        // compares with 0 and does not fail on a missing value.
        EXPECT_EQ(
            album_pending_items(load_pending_retouch(base_).value_or(json::object()), 77).size(),
            c.kept ? 1u : 0u);
        // A stored job holds its frame back from sending, so a job left here could keep a.jpg of
        // the next case from going out.
        clear_store();
        EXPECT_EQ(read(jpg() / "a.jpg"), original);
        EXPECT_FALSE(std::filesystem::exists(bak() / "a.jpg"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(jpg()),
                                std::filesystem::directory_iterator()),
                  1);  // no temporary file left
        reset_service();
    }
}

// The service takes the frame and then no longer knows the job; after 3 rounds without it the run
// stops. Here the original stays in the reserve, as the message says, and the job stays in the
// store.
TEST_F(RetouchTest, EndsOnLostJobsAndOnTheDeadlineKeepingPendingJobs) {
    const auto a = add_frame("a.jpg");
    retouch_->forget_jobs(true);
    timings_.lost_round_limit = 3;
    auto lost = run();
    EXPECT_EQ(
        lost.done_err.value_or(""),
        "Сервер потерял сведения о заданиях (перезапуск сервиса?). Оригиналы — в каталоге .bak "
        "рядом с jpg.");
    EXPECT_EQ(read(bak() / "a.jpg"), a);
    auto store = load_pending_retouch(base_);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->size(), 1u);
    // The stored entry has to be enough for a later session to finish the job: the album, the
    // frame's name, the folder for the result and the full path of the original in the reserve.
    const auto& item = store->begin().value();
    EXPECT_EQ(item.at("album_id"), 77);
    EXPECT_EQ(item.at("name"), "a.jpg");
    EXPECT_EQ(item.at("dst"), jpg().string());
    EXPECT_EQ(item.at("bak"), (bak() / "a.jpg").string());
    EXPECT_FALSE(running_jobs_contains(77));
}

// The run belongs to order 77 while another order is the active one. Although the job is done, its
// result is not placed: the frame's name in album/jpg stays free and the original waits in the
// reserve.
TEST_F(RetouchTest, WhileAnotherOrderIsActiveNothingIsWrittenOverTheFrames) {
    const auto a = add_frame("a.jpg");
    CURRENT_ALBUM_ID.store(5);
    // A limit of zero lets the wait end at once, so the test does not sit through hours.
    timings_.wait_limit = std::chrono::seconds(0);
    retouch_->set_default_script({"done"});
    auto c = run();
    EXPECT_EQ(
        c.done_err.value_or("").rfind("Таймаут ожидания ретуши (6 ч): готово 0 из 1, ошибок 0", 0),
        0u);
    EXPECT_FALSE(std::filesystem::exists(jpg() / "a.jpg"));
    EXPECT_EQ(read(bak() / "a.jpg"), a);
    auto store = load_pending_retouch(base_);
    ASSERT_TRUE(store);
    // The path of the finished result is kept with the job, so a later session knows what to
    // fetch.
    EXPECT_TRUE(store->begin().value().at("out").is_string());
}

TEST_F(RetouchTest, StatusFaultsAreRetriedAndLeaveTheJobsPending) {
    // Two faults come with an HTTP status and two without a complete answer, and the log must keep
    // these apart: 503 and 502 are named by number, while the hung and the broken request both
    // read as no connection. In each case the job has to survive in the store.
    const std::vector<std::pair<std::string, standin::Reply>> faults = [] {
        std::vector<std::pair<std::string, standin::Reply>> f;
        f.emplace_back("5xx", standin::Reply::json(R"({"error":"busy"})", 503));
        f.emplace_back("html", standin::Reply::html(502));
        auto hang = standin::Reply::json("{}");
        hang.fault = standin::Fault::Hang;
        f.emplace_back("hang", hang);
        // The broken answer speaks of a finished job, but a body that does not arrive whole counts
        // as a failed connection and nothing in it is used.
        auto cut = standin::Reply::json(R"({"items":{"a":{"state":"done"}}})");
        cut.fault = standin::Fault::CloseMidBody;
        f.emplace_back("close mid-body", cut);
        return f;
    }();
    for (const auto& [what, reply] : faults) {
        SCOPED_TRACE(what);
        // This comes first in the pass because the pass before it ended by stopping the server.
        reset_service();
        api::ClientTimeouts quick;
        // The hung request has to end as a failure by itself; 300 ms keeps that wait short.
        quick.request = std::chrono::milliseconds(300);
        client_ = api::ApiClient::create(base_, *api::load_config(base_), quick);
        client_->set_token("tok-r");
        std::filesystem::remove_all(order_.folder);
        clear_store();
        const auto a = add_frame("a.jpg");
        status_fails_after_the_ask(reply);
        // With no time left to wait, a failed status round leads straight to the deadline and not
        // to a long series of retries.
        timings_.wait_limit = std::chrono::seconds(0);
        auto c = run();
        // A status is named as a status; a failed connection as no connection.
        const std::string line =
            what == "5xx"    ? "Статус недоступен: сервер ответил 503 — повторю через 3 с."
            : what == "html" ? "Статус недоступен: сервер ответил 502 — повторю через 3 с."
                             : "Статус недоступен: нет связи с сервером — повторю через 3 с.";
        EXPECT_TRUE(c.logged(line));
        EXPECT_EQ(c.done_err.value_or("").rfind("Таймаут ожидания ретуши (6 ч): готово 0 из 1", 0),
                  0u);
        EXPECT_EQ(read(bak() / "a.jpg"), a);
        auto store = load_pending_retouch(base_);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->size(), 1u);
        retouch_->server.stop();  // releases the hung request
    }
}

// Two runs that end in an error. A folder without JPG files is reported before any progress is; a
// service that refuses the packet is tried twice, and then the original returns.
TEST_F(RetouchTest, NothingToSendAndAServiceThatAcceptsNothing) {
    auto none = run();
    EXPECT_EQ(none.done_err.value_or(""), "В album\\jpg нет JPG-файлов — отправлять нечего.");
    EXPECT_TRUE(none.progress.empty());
    const auto a = add_frame("a.jpg");
    // A name with a line break is left out before packing, so the packet below consists of 1
    // frame. Its line in the log shows a space in place of the break and so stays a single line.
    add_frame("bad\nname.jpg");
    // The service's own refusal: the packet was not taken, so it is tried once more.
    retouch_->server.route("POST", "/retouch/submit",
                           standin::Reply::json(R"({"error":"очередь закрыта"})", 500));
    auto refused = run();
    EXPECT_EQ(refused.done_err.value_or(""),
              "Сервер не принял ни одного кадра — смотрите журнал (все пакеты отбиты).");
    EXPECT_TRUE(refused.logged_part("Пакет из 1 кадра: сбой отправки ("));
    EXPECT_TRUE(refused.logged_part("не отправлен после двух попыток"));
    EXPECT_TRUE(refused.logged_part("Пропуск bad name.jpg: в имени файла перевод строки"));
    EXPECT_EQ(read(jpg() / "a.jpg"), a);
    EXPECT_FALSE(running_jobs_contains(77));
}

TEST_F(RetouchTest, AFrameHoldingItsReserveCopysBytesIsSentAgain) {
    // The shot copied back over a retouched frame: the reserve still holds that very shot.
    const auto a = add_frame("a.jpg");
    // Equal bytes on both sides mean that this frame holds no retouch, so a copy in the reserve
    // does not by itself make it processed.
    write(bak() / "a.jpg", a);
    const auto b = add_frame("b.jpg");
    // Here the two sides differ, so b.jpg passes for a retouched frame and must neither be sent
    // nor changed.
    write(bak() / "b.jpg", "b's original");
    auto c = run();
    ASSERT_TRUE(c.done_ok) << c.done_err.value_or("");
    EXPECT_TRUE(c.logged("Уже обработан ранее и не отправляется повторно (1): b.jpg."));
    const auto subs = retouch_->submissions();
    ASSERT_EQ(subs.size(), 1u);
    ASSERT_EQ(subs[0].files.size(), 1u);
    EXPECT_EQ(subs[0].files[0].file_name, "a.jpg");
    EXPECT_EQ(subs[0].files[0].content, a);
    EXPECT_EQ(read(jpg() / "a.jpg"), RetouchService::result_of(a));
    // The reserve already held this shot, and it is still there under the same name after the
    // result was written.
    EXPECT_EQ(read(bak() / "a.jpg"), a);
    EXPECT_EQ(read(jpg() / "b.jpg"), b);
    EXPECT_EQ(read(bak() / "b.jpg"), "b's original");
    // Now a.jpg differs from its reserve copy as well, so the rule that sent it the first time
    // holds it back, and the number of submissions stays at 1.
    auto again = run();
    EXPECT_EQ(again.done_ok.value_or(""),
              "Все кадры уже обработаны — повторная отправка не нужна.");
    EXPECT_EQ(retouch_->submissions().size(), 1u);
}

TEST_F(RetouchTest, ARunOfTheSameOrderElsewhereStopsBeforeAnyFrameMoves) {
    const auto a = add_frame("a.jpg");
    // The lock object stays in scope until the test ends, so run() meets an order that is already
    // held. It has to stop before the frame leaves album/jpg and before a packet goes out.
    const auto held = take_order_lock(order_.folder, LOCK_RETOUCH);
    ASSERT_TRUE(held.held());
    auto c = run();
    EXPECT_EQ(c.done_err.value_or(""),
              "Ретушь по этому заказу уже выполняется — дождитесь окончания.");
    EXPECT_EQ(read(jpg() / "a.jpg"), a);
    EXPECT_TRUE(retouch_->submissions().empty());
}

TEST(RetouchReserve, MovesNeverReplaceAndResultsNeedTheOriginalInTheReserve) {
    kev::testing::TempDir dir;
    const auto jpg = dir.path() / "album" / "jpg";
    const auto bak = dir.path() / "album" / "jpg.bak";
    std::filesystem::create_directories(jpg);
    std::filesystem::create_directories(bak);
    std::ofstream(jpg / "a.jpg") << "new";
    std::ofstream(bak / "a.jpg") << "kept original";
    // With the target name taken, the move reports failure and leaves both files as they were;
    // replacing the copy in the reserve would lose the only original.
    EXPECT_FALSE(move_no_replace(jpg / "a.jpg", bak / "a.jpg"));
    EXPECT_EQ(fileio::read_file(bak / "a.jpg").value_or(""), "kept original");
    EXPECT_EQ(fileio::read_file(jpg / "a.jpg").value_or(""), "new");
    // A frame without a reserve copy is moved there before a result replaces it.
    std::ofstream(jpg / "b.jpg") << "b original";
    const std::string result = standin::tiny_jpeg_with_comment("result");
    // Only album/jpg is passed in, and the original turns up in the jpg.bak beside it: the reserve
    // is found from the frame's folder.
    ASSERT_TRUE(write_result_frame(jpg, "b.jpg", result));
    EXPECT_EQ(fileio::read_file(bak / "b.jpg").value_or(""), "b original");
    EXPECT_EQ(fileio::read_file(jpg / "b.jpg").value_or(""), result);
    // Content that is not a JPEG is refused before the frame is touched, so the earlier result
    // survives.
    EXPECT_FALSE(write_result_frame(jpg, "b.jpg", "not a jpeg"));
    EXPECT_EQ(fileio::read_file(jpg / "b.jpg").value_or(""), result);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(jpg),
                            std::filesystem::directory_iterator()),
              2);  // a.jpg and b.jpg: no temporary file left
}

TEST(RetouchFrames, ListingKeepsJpegsInNameOrderAndSplitsProcessed) {
    kev::testing::TempDir dir;
    const auto jpg = dir.path() / "album" / "jpg";
    // This creates album/jpg and, inside it, a folder whose name ends in .jpg; it must not be
    // taken for a frame.
    std::filesystem::create_directories(jpg / "f.jpg");
    // The extension counts in any letter case, and so does the .retouched.jpg ending that keeps
    // the run's own results out. A.JPG and a.jpg are two files only where the file system tells
    // case apart.
    for (const auto* n :
         {"b.jpg", "A.JPG", "a.jpg", "b.JpEg", "c.retouched.jpg", "D.RETOUCHED.JPG", "e.png"}) {
        std::ofstream(jpg / n) << "x";
    }
    std::ofstream(jpg / "g.jpg");  // empty
    std::filesystem::create_directories(dir.path() / "album" / "jpg.bak");
    std::ofstream(dir.path() / "album" / "jpg.bak" / "b.jpg") << "b's original";
    // a frame file with exactly its reserve copy's bytes holds nothing of a retouch
    std::ofstream(jpg / "h.jpg") << "h";
    std::ofstream(dir.path() / "album" / "jpg.bak" / "h.jpg") << "h";
    const auto list = list_retouch_frames(dir.path());
    std::vector<std::string> names;
    for (const auto& f : list.new_frames) {
        names.push_back(f.name);
    }
    // Names sort by byte value, so the capital A comes before the small a. The reserve is matched
    // by exact name: its b.jpg marks b.jpg as processed but not b.JpEg.
    EXPECT_EQ(names, (std::vector<std::string>{"A.JPG", "a.jpg", "b.JpEg", "h.jpg"}));
    EXPECT_EQ(list.processed_names, (std::vector<std::string>{"b.jpg"}));
    // Only the empty JPG is reported. The folder, the PNG and the retouched results are not
    // frames, so leaving them out needs no line.
    EXPECT_EQ(
        list.left_out_lines,
        (std::vector<std::string>{"Пропуск g.jpg: файл пуст — такой кадр нельзя отправить."}));
    // A folder that does not exist gives an empty list and not an exception.
    EXPECT_TRUE(list_retouch_frames(dir.path() / "none").new_frames.empty());
}

// A JPG the run cannot send is never passed over in silence: it would go to print plain.
TEST(RetouchFrames, JpegsThatCannotBeSentAreNamedWithWhy) {
    kev::testing::TempDir dir;
    const auto jpg = dir.path() / "album" / "jpg";
    std::filesystem::create_directories(jpg);
    std::ofstream(jpg / "g.jpg");
    std::ofstream(jpg / "i.jpg") << "x";
    // Growing the file sets its size without writing 64 MB of data. One byte over the limit is
    // refused, while j.jpg at exactly the limit is still sent.
    std::filesystem::resize_file(jpg / "i.jpg", RETOUCH_FRAME_MAX_BYTES + 1);
    std::ofstream(jpg / "j.jpg") << "x";
    std::filesystem::resize_file(jpg / "j.jpg", RETOUCH_FRAME_MAX_BYTES);
    std::ofstream(jpg / "n\nl.jpg") << "x";
    // The byte FF cannot occur in UTF-8, so this name is not text and is shown with a replacement
    // character. The PNG with the same name is not reported, since it would not be a frame anyway.
    std::ofstream(jpg / "\xFF.jpg") << "x";
    std::ofstream(jpg / "\xFF.png") << "x";
    const auto list = list_retouch_frames(dir.path());
    ASSERT_EQ(list.new_frames.size(), 1u);
    EXPECT_EQ(list.new_frames[0].name, "j.jpg");
    EXPECT_EQ(list.left_out_lines,
              (std::vector<std::string>{
                  "Пропуск g.jpg: файл пуст — такой кадр нельзя отправить.",
                  "Пропуск i.jpg: файл больше 64 МБ — такой кадр нельзя отправить.",
                  "Пропуск n l.jpg: в имени файла перевод строки — такой кадр нельзя отправить.",
                  "Пропуск \uFFFD.jpg: имя файла не читается как текст — такой кадр нельзя "
                  "отправить."}));
}

}  // namespace
}  // namespace kev::ops::retouch::test
