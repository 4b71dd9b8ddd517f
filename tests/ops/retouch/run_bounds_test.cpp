// The run's bounds against a hostile service and a busy studio: an order folder gone before or
// during a run, results that never download or promise gigabytes, replies that contradict
// themselves, a storage full for good, the store's writes per packet, long names and frames the
// service cannot be asked about.
#include "run_faults_fixture.h"

#include "ops/engine/order_folder.h"
#include "support/order_gone.h"

namespace kev::ops::retouch::test {
namespace {

namespace fs = std::filesystem;

using kev::testing::OrderGone;

class RetouchOrderGone : public RetouchFaults, public ::testing::WithParamInterface<OrderGone> {};

// The order goes while the run waits for its results: the run stops waiting at once, keeps
// every job, puts no original back where the order was and makes nothing there again, and
// ends with the move named. The studio's next session on the order where it now lies fetches
// the results and sends nothing again.
TEST_P(RetouchOrderGone, TheRunStopsAndKeepsEveryJobOnceTheOrderWent) {
    const OrderGone gone = GetParam();
    order_.folder = base_dir_.path() / "orders" / "order5";
    write(order_.folder / "album.info", R"({"id":77})");
    const auto a = add_frame("A.jpg");
    const auto b = add_frame("B.jpg");
    const OrderPlace place(order_.folder);
    const fs::path old_path = order_.folder;
    fs::path now_at;
    std::atomic<int> asked{0};
    retouch_->set_default_script({"processing", "done"});
    // The first status request is the question before sending; the order goes while the run
    // waits for the results.
    retouch_->on_status([&] {
        if (++asked == 2) {
            now_at = kev::testing::take_order_away(old_path, gone);
        }
    });
    auto c = run();
    retouch_->on_status(nullptr);
    EXPECT_EQ(c.done_err.value_or(""),
              place.moved(true).value_or("(in place)") +
                  " Задания 2 кадров сохранены — результаты заберу при следующем запуске, "
                  "повторно эти кадры не отправятся.");
    EXPECT_FALSE(c.logged_part("из резерва"));
    EXPECT_EQ(asked.load(), 2) << "the run waited on for the results";
    kev::testing::expect_old_path_gone(old_path, gone);
    EXPECT_EQ(album_pending_items(*load_pending_retouch(base_), 77).size(), 2u);

    // The studio opens the order where it now is: the results come, nothing goes again.
    if (gone == OrderGone::InfoRemoved) {
        kev::testing::put_order_back(old_path, gone, now_at);
    } else {
        order_.folder = now_at;
    }
    auto next = next_session(*this);
    EXPECT_EQ(read(jpg() / "A.jpg"), RetouchService::result_of(a));
    EXPECT_EQ(read(jpg() / "B.jpg"), RetouchService::result_of(b));
    EXPECT_EQ(read(bak() / "A.jpg"), a);
    EXPECT_EQ(read(bak() / "B.jpg"), b);
    EXPECT_EQ(times_sent(*retouch_), (std::map<std::string, int>{{"A.jpg", 1}, {"B.jpg", 1}}));
    EXPECT_FALSE(std::filesystem::exists(base_ / PENDING_STORE_NAME));
}

INSTANTIATE_TEST_SUITE_P(EachWayOfGoing, RetouchOrderGone,
                         ::testing::ValuesIn(kev::testing::EVERY_WAY_OF_GOING),
                         kev::testing::order_gone_name);

// The order folder gone between the confirmation of a send and the run's start (the retouch
// window asked, the studio renamed the folder meanwhile): the run names the move rather than
// find no frame in album\jpg; nothing moves and nothing is sent.
TEST_F(RetouchFaults, ARunOfAnOrderGoneBeforeItStartsNamesTheMove) {
    write(order_.folder / "album.info", R"({"id":77})");
    add_frame("A.jpg");
    const OrderPlace place(order_.folder);
    const auto now_at = base_dir_.path() / "renamed order";
    std::filesystem::rename(order_.folder, now_at);
    auto c = run();
    EXPECT_EQ(c.done_err.value_or(""), place.moved(false).value_or("(in place)"));
    EXPECT_TRUE(c.logs.empty());
    EXPECT_FALSE(std::filesystem::exists(order_.folder));
    EXPECT_FALSE(std::filesystem::exists(now_at / "album" / "jpg.bak"));
    EXPECT_TRUE(retouch_->submissions().empty());
}

TEST_F(RetouchFaults, AResultThatNeverDownloadsIsGivenUpAfterSomeActivations) {
    write(bak() / "old.jpg", "old original");
    const std::string id = "77/old.jpg#0000000000000001";
    retouch_->add_done_job(id, "old original");
    retouch_->server.route_prefix("GET", "/results/",
                                  [](const RecordedRequest&) { return Reply::html(502); });
    pend(id, "old.jpg");
    for (int activation = 1; activation <= 3; ++activation) {
        SCOPED_TRACE(activation);
        auto ch = make_op_channel();
        resume_pending_retouch(*client_, base_, order_, ch.sender, 3);
        auto c = collect(ch);
        if (activation < 3) {
            EXPECT_TRUE(
                c.logged("Кадр old.jpg: скачивание не удалось (сервер ответил 502 на "
                         "запрос результата) — попробую при следующем открытии заказа."));
            EXPECT_EQ(load_pending_retouch(base_)->at(id).at(FETCH_FAILURES_KEY), activation);
            EXPECT_EQ(read(bak() / "old.jpg"), "old original");
        } else {
            EXPECT_TRUE(c.logged(
                "Кадр old.jpg: результат не скачивается уже 3 раза подряд (сервер ответил 502 на "
                "запрос результата) — задание снято, оригинал возвращён в album\\jpg."));
            EXPECT_EQ(read(jpg() / "old.jpg"), "old original");
            EXPECT_FALSE(std::filesystem::exists(base_ / PENDING_STORE_NAME));
        }
    }
}

TEST_F(RetouchFaults, AResultPromisingGigabytesIsAFailedDownloadThatCountsTowardsTheDrop) {
    write(bak() / "big.jpg", "big original");
    const std::string id = "77/big.jpg#0000000000000002";
    retouch_->add_done_job(id, "big original");
    const std::string bomb = standin::progressive_jpeg_claiming(32000, 32000);
    retouch_->server.route_prefix("GET", "/results/", [bomb](const RecordedRequest&) {
        return Reply::text(bomb, 200, "image/jpeg");
    });
    pend(id, "big.jpg");
    for (int activation = 1; activation <= 2; ++activation) {
        SCOPED_TRACE(activation);
        auto ch = make_op_channel();
        resume_pending_retouch(*client_, base_, order_, ch.sender, 2);
        auto c = collect(ch);
        EXPECT_TRUE(names_in(jpg()).size() <= 1u);  // no temporary file left
        if (activation == 1) {
            EXPECT_TRUE(
                c.logged("Кадр big.jpg: скачивание не удалось (сервер прислал слишком большое "
                         "изображение (32000×32000)) — попробую при следующем открытии заказа."));
            EXPECT_EQ(load_pending_retouch(base_)->at(id).at(FETCH_FAILURES_KEY), 1);
            EXPECT_TRUE(names_in(jpg()).empty());
        } else {
            EXPECT_TRUE(c.logged_part("Кадр big.jpg: результат не скачивается уже 2 раза подряд"));
            EXPECT_EQ(read(jpg() / "big.jpg"), "big original");
        }
    }
}

TEST_F(RetouchFaults, AFrameTheReplyBothAcceptsAndRefusesCountsAsRefused) {
    const auto h = add_frame("H00.jpg");
    const auto k = add_frame("K00.jpg");
    const std::string h_id = imagehash(77, jpg() / "H00.jpg");
    const std::string k_id = imagehash(77, jpg() / "K00.jpg");
    retouch_->server.route("POST", "/retouch/submit", [&](const RecordedRequest&) {
        retouch_->add_job(h_id, {"done"}, h);
        retouch_->add_job(k_id, {"done"}, k);
        return Reply::json(json{{"accepted", {h_id, k_id}},
                                {"rejected", {{{"id", h_id}, {"reason", "not_in_work"}}}}}
                               .dump());
    });
    auto c = run();
    ASSERT_TRUE(c.done_ok) << c.done_err.value_or("");
    EXPECT_EQ(c.done_ok->rfind("Ретушь готова: 1 кадр записан в папку оригиналов под исходными "
                               "именами; оригиналы сохранены в резерве.",
                               0),
              0u)
        << *c.done_ok;
    EXPECT_TRUE(c.logged("Отклонён " + h_id + ": заказ не в работе."));
    EXPECT_EQ(names_in(jpg()), (std::vector<std::string>{"H00.jpg", "K00.jpg"}));
    EXPECT_EQ(read(jpg() / "H00.jpg"), h);
    EXPECT_EQ(read(jpg() / "K00.jpg"), RetouchService::result_of(k));
    EXPECT_EQ(names_in(bak()), (std::vector<std::string>{"K00.jpg"}));
}

TEST_F(RetouchFaults, AFullStorageForEveryPacketEndsWithoutWaitingTheLastPause) {
    for (int i = 0; i < 5; ++i) {
        add_frame(fmt::format("p{}.jpg", i));
    }
    retouch_->storage_full_for(100);
    timings_.pause_second = std::chrono::milliseconds(1000);  // the real 15-second pause
    const auto started = std::chrono::steady_clock::now();
    auto c = run();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(c.done_err.value_or(""),
              "Сервер не принял ни одного кадра — смотрите журнал (все пакеты отбиты).");
    EXPECT_EQ(names_in(jpg()).size(), 5u);
}

TEST_F(RetouchFaults, TheStoreIsWrittenOncePerPacketOrRoundNotOncePerJob) {
    std::vector<std::string> originals;
    for (int i = 0; i < 60; ++i) {
        originals.push_back(add_frame(fmt::format("w{:02}.jpg", i)));
    }
    RetouchRunStats stats;
    timings_.stats = &stats;
    auto c = run();
    ASSERT_TRUE(c.done_ok) << c.done_err.value_or("");
    // Each job once added, once given "out" and once removed would be 180 writes; each of the
    // 6 packets is written before it goes and once it is answered.
    EXPECT_LE(stats.store_writes.load(), 2 * 6 + stats.status_rounds.load());
    EXPECT_LT(stats.store_writes.load(), 30u);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(read(jpg() / fmt::format("w{:02}.jpg", i)),
                  RetouchService::result_of(originals[i]));
    }
}

TEST_F(RetouchFaults, APacketsBookkeepingLeavesTheRestOfALargeStoreUnwritten) {
    json others = json::object();
    for (int i = 0; i < 2000; ++i) {
        others[fmt::format("9/o{:04}.jpg#1", i)] = {{"album_id", 9}, {"name", "o.jpg"}};
    }
    save_pending_retouch(base_, others);
    // The other order's jobs have a store of their own, which the run never writes.
    const auto others_file = order_store_dir(base_, 9) / PENDING_STORE_NAME;
    struct stat others_before {};
    ASSERT_EQ(::stat(others_file.c_str(), &others_before), 0);
    const auto own_store = order_store();
    for (int i = 0; i < 60; ++i) {
        add_frame(fmt::format("b{:02}.jpg", i));
    }
    // Each packet's records, before it goes and once it is answered.
    std::mutex mutex;
    std::set<std::pair<std::uint64_t, std::int64_t>> store_files;  // inode, write time
    std::size_t packet_writes = 0;
    timings_.on_submit_step = [&](std::string_view) {
        struct stat st {};
        std::lock_guard<std::mutex> guard(mutex);
        ++packet_writes;
        if (::stat(own_store.c_str(), &st) == 0) {
            store_files.insert({st.st_ino, st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec});
        }
    };
    auto c = run();
    ASSERT_TRUE(c.done_ok) << c.done_err.value_or("");
    EXPECT_EQ(packet_writes, 12u);
    // The store is written whole once, not at every packet.
    EXPECT_EQ(store_files.size(), 1u);
    auto left = load_pending_retouch(base_);
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, others);
    struct stat others_after {};
    ASSERT_EQ(::stat(others_file.c_str(), &others_after), 0);
    EXPECT_EQ(others_after.st_ino, others_before.st_ino);
    EXPECT_EQ(others_after.st_mtim.tv_nsec, others_before.st_mtim.tv_nsec);
    EXPECT_EQ(others_after.st_mtim.tv_sec, others_before.st_mtim.tv_sec);
}

TEST_F(RetouchFaults, FramesWithNamesOfTheLongestLengthAreRetouched) {
    std::vector<std::pair<std::string, std::string>> frames;
    for (const std::size_t len : {250u, 255u}) {
        const std::string name = std::string(len - 4, 'n') + ".jpg";
        frames.emplace_back(name, add_frame(name));
    }
    // Cyrillic letters take two bytes: 125 of them and ".jpg" make 254 bytes.
    std::string cyr;
    for (int i = 0; i < 125; ++i) {
        cyr += "ф";
    }
    frames.emplace_back(cyr + ".jpg", add_frame(cyr + ".jpg"));
    auto c = run();
    ASSERT_TRUE(c.done_ok) << c.done_err.value_or("");
    for (const auto& [name, bytes] : frames) {
        EXPECT_EQ(read(jpg() / name), RetouchService::result_of(bytes)) << name.size();
        EXPECT_EQ(read(bak() / name), bytes);
    }
    // A taken place still finds a free name of at most 255 bytes beside it.
    const auto free = free_name_beside(jpg(), frames[1].first, ".retouched", ".jpg");
    EXPECT_LE(free.size(), 255u);
    EXPECT_TRUE(free.ends_with(".retouched.jpg"));
}

// Whether the service holds a frame already is asked before it is sent; with no answer, no
// frame leaves, and once the service answers they go, each once.
TEST_F(RetouchFaults, FramesTheServiceCannotBeAskedAboutStayHome) {
    const auto a = add_frame("a.jpg");
    const auto b = add_frame("b.jpg");
    retouch_->server.route("GET", "/retouch/status", Reply::html(500));
    auto c = run();
    EXPECT_EQ(c.done_err.value_or(""),
              "Ретушь не начата: сервер ретуши не ответил на запрос статуса (сервер ответил 500) "
              "— ни один кадр не отправлен.");
    EXPECT_TRUE(
        c.logged("Не отправлено (2): сервер ретуши не ответил, нет ли этих кадров у него "
                 "уже (сервер ответил 500). Оригиналы возвращены в album\\jpg: a.jpg, "
                 "b.jpg."));
    EXPECT_TRUE(retouch_->submissions().empty());
    EXPECT_EQ(read(jpg() / "a.jpg"), a);
    EXPECT_EQ(read(jpg() / "b.jpg"), b);
    EXPECT_TRUE(names_in(bak()).empty());

    reset_service();  // the service answers again
    for (int again = 0; again < 2; ++again) {
        auto sent = run();
        EXPECT_EQ(retouch_->sends_by_name(),
                  (std::map<std::string, int>{{"a.jpg", 1}, {"b.jpg", 1}}));
    }
    EXPECT_EQ(read(jpg() / "a.jpg"), RetouchService::result_of(a));
}

}  // namespace
}  // namespace kev::ops::retouch::test
