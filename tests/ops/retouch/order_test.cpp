// One retouch of an order at a time, whatever base folder a program runs from, and a true
// reason whenever nothing is sent.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "retouch_fixture.h"

#include "ops/engine/order_lock.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/reserve_jobs.h"
#include "ops/retouch/resume.h"

namespace kev::ops::retouch::test {
namespace {

using nlohmann::json;
using standin::RecordedRequest;
using standin::Reply;
using standin::RetouchService;

class RetouchOrder : public RetouchTest {
  public:
    // The command line's retouch from base folder `base`: the earlier jobs, the unsent
    // originals, the run.
    Collected cli_retouch(const std::filesystem::path& base) {
        auto ch = make_op_channel();
        adopt_reserve_jobs(*client_, base, order_, ch.sender);
        const auto earlier = resume_pending_retouch(*client_, base, order_, ch.sender);
        for (const auto& name : restore_unsent_originals(order_, base)) {
            ch.sender.log(restored_original_line(name));
        }
        run_retouch_op(*client_, order_, nullptr, base, ch.sender, timings_, earlier);
        return collect(ch);
    }
    // A frame sent by an earlier run: its original in the reserve, its job in the store.
    void in_flight(const std::string& name, const std::string& id) {
        write(bak() / name, "\xFF\xD8\xFF\xE0original:" + name + "\xFF\xD9");
        json items = load_pending_retouch(base_).value_or(json::object());
        items[id] = json{{"album_id", 77},
                         {"name", name},
                         {"bak", (bak() / name).string()},
                         {"dst", jpg().string()}};
        save_pending_retouch(base_, items);
    }
};

TEST_F(RetouchOrder, ARunFromAnotherBaseFolderKeepsTheOrderWhileItRuns) {
    const auto a = add_frame("a.jpg");
    const auto b = add_frame("b.jpg");
    const auto other_base = base_dir_.path() / "second install";
    std::filesystem::create_directories(other_base);
    std::optional<Collected> second;
    std::vector<std::string> restored;
    std::atomic<bool> once{false};
    // While the first run waits for its results, a second program with its own base folder
    // settles the same order.
    retouch_->on_status([&] {
        if (once.exchange(true)) {
            return;
        }
        restored = restore_unsent_originals(order_, other_base);
        second = cli_retouch(other_base);
    });
    auto first = run();
    ASSERT_TRUE(first.done_ok) << first.done_err.value_or("");
    EXPECT_TRUE(restored.empty());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->done_err.value_or(""),
              "Ретушь по этому заказу уже выполняется — дождитесь окончания.");
    EXPECT_EQ(retouch_->submissions().size(), 1u);  // nothing was sent twice
    EXPECT_EQ(read(jpg() / "a.jpg"), RetouchService::result_of(a));
    EXPECT_EQ(read(jpg() / "b.jpg"), RetouchService::result_of(b));
    EXPECT_EQ(read(bak() / "a.jpg"), a);
    EXPECT_EQ(read(bak() / "b.jpg"), b);
}

// A copy writes into album/jpg under temporary names too: while one runs, the retouch, the
// resume and the download leave its file alone; once none runs, a file left under such a name
// is a killed run's and goes.
TEST_F(RetouchOrder, ACopysFileBeingWrittenInTheFrameFolderIsNotTakenForAStrayOne) {
    const auto frame = add_frame("a.jpg");
    const auto in_flight = jpg() / fileio::temporary_name();
    write(in_flight, "half of a copied frame");
    const auto lock_file = order_.folder / COPY_LOCK_NAME;
    const int copy = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(copy, 0);
    ASSERT_EQ(::flock(copy, LOCK_SH), 0);  // as a running copy holds it
    auto ch = make_op_channel();
    resume_pending_retouch(*client_, base_, order_, ch.sender);
    auto during = cli_retouch(base_);
    EXPECT_TRUE(during.done_ok) << during.done_err.value_or("");
    EXPECT_EQ(read(jpg() / "a.jpg"), RetouchService::result_of(frame));
    EXPECT_EQ(read(in_flight), "half of a copied frame");
    ::close(copy);  // the copy ended, or was killed
    cli_retouch(base_);
    EXPECT_FALSE(std::filesystem::exists(in_flight));
}

TEST_F(RetouchOrder, WhenNothingIsSentTheTextSaysWhy) {
    struct Case {
        std::string what;
        std::function<void(RetouchOrder&)> arrange;
        bool ok;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"nothing at all", [](RetouchOrder&) {}, false,
         "В album\\jpg нет JPG-файлов — отправлять нечего."},
        {"every frame waits and the service is down",
         [](RetouchOrder& t) {
             t.in_flight("a.jpg", "77/a.jpg#1");
             t.in_flight("b.jpg", "77/b.jpg#2");
             t.retouch_->server.stop();
         },
         false,
         "Новых кадров в album\\jpg нет — отправлять нечего: 2 кадра заказа ждут результата, но "
         "сервер ретуши не отвечает — проверю при следующем запуске."},
        {"the results do not download",
         [](RetouchOrder& t) {
             t.in_flight("a.jpg", "77/a.jpg#1");
             t.retouch_->add_done_job("77/a.jpg#1", "a");
             t.retouch_->server.route_prefix(
                 "GET", "/results/", [](const RecordedRequest&) { return Reply::html(502); });
         },
         false,
         "Новых кадров в album\\jpg нет — отправлять нечего: 1 кадр заказа готов на сервере, но "
         "не скачался — попробую при следующем запуске."},
        {"the frames are still in work",
         [](RetouchOrder& t) {
             t.in_flight("a.jpg", "77/a.jpg#1");
             t.retouch_->add_job("77/a.jpg#1", {"processing"}, "a");
         },
         false,
         "Новых кадров в album\\jpg нет — отправлять нечего; ещё 1 кадр заказа обрабатывается "
         "на сервере."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(order_.folder);
        std::filesystem::create_directories(jpg());
        save_pending_retouch(base_, json::object());
        k.arrange(*this);
        auto c = cli_retouch(base_);
        EXPECT_EQ(k.ok ? c.done_ok.value_or("") : c.done_err.value_or(""), k.text);
        reset_service();
    }

    // Another run holds the frames: the lock is asked before the frames are listed.
    std::filesystem::remove_all(order_.folder);
    in_flight("a.jpg", "77/a.jpg#1");
    const auto held = take_order_lock(order_.folder, LOCK_RETOUCH);
    ASSERT_TRUE(held.held());
    auto busy = run();
    EXPECT_EQ(busy.done_err.value_or(""),
              "Ретушь по этому заказу уже выполняется — дождитесь окончания.");
}

TEST_F(RetouchOrder, AFrameStillWaitingForItsResultIsNeverAllProcessed) {
    struct Case {
        std::string what;
        std::function<void(RetouchOrder&)> arrange;
        std::string text;
    };
    const auto results_fail = [](RetouchOrder& t) {
        t.retouch_->server.route_prefix("GET", "/results/",
                                        [](const RecordedRequest&) { return Reply::html(500); });
    };
    const std::vector<Case> cases = {
        {"the results do not download",
         [&](RetouchOrder& t) {
             t.retouch_->add_done_job("77/y.jpg#1", "y");
             t.retouch_->add_done_job("77/z.jpg#2", "z");
             results_fail(t);
         },
         "Новых кадров в album\\jpg нет — отправлять нечего: 2 кадра заказа готовы на сервере, но "
         "не скачались — попробую при следующем запуске."},
        {"the status request is answered with an error",
         [](RetouchOrder& t) {
             t.retouch_->server.route("GET", "/retouch/status", Reply::html(500));
         },
         "Новых кадров в album\\jpg нет — отправлять нечего: 2 кадра заказа ждут результата, но "
         "сервер ретуши ответил 500 на запрос статуса — проверю при следующем запуске."},
        {"the frames are still in work",
         [](RetouchOrder& t) {
             t.retouch_->add_job("77/y.jpg#1", {"processing"}, "y");
             t.retouch_->add_job("77/z.jpg#2", {"queued"}, "z");
         },
         "Новых кадров в album\\jpg нет — отправлять нечего; ещё 2 кадра заказа обрабатываются на "
         "сервере."},
        {"one does not download, one is in work",
         [&](RetouchOrder& t) {
             t.retouch_->add_done_job("77/y.jpg#1", "y");
             t.retouch_->add_job("77/z.jpg#2", {"processing"}, "z");
             results_fail(t);
         },
         "Новых кадров в album\\jpg нет — отправлять нечего: 1 кадр заказа готов на сервере, но "
         "не скачался, ещё 1 кадр обрабатывается на сервере — попробую при следующем запуске."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(order_.folder);
        save_pending_retouch(base_, json::object());
        // x.jpg came back retouched; y.jpg and z.jpg wait on the service.
        write(jpg() / "x.jpg", "x retouched");
        write(bak() / "x.jpg", "x original");
        in_flight("y.jpg", "77/y.jpg#1");
        in_flight("z.jpg", "77/z.jpg#2");
        k.arrange(*this);
        auto c = cli_retouch(base_);
        EXPECT_FALSE(c.done_ok);
        EXPECT_EQ(c.done_err.value_or(""), k.text);
        EXPECT_TRUE(c.logged("Уже обработан ранее и не отправляется повторно (1): x.jpg."));
        EXPECT_EQ(read(jpg() / "x.jpg"), "x retouched");
        EXPECT_EQ(read(bak() / "x.jpg"), "x original");
        EXPECT_EQ(read(bak() / "y.jpg"), "\xFF\xD8\xFF\xE0original:y.jpg\xFF\xD9");
        EXPECT_EQ(read(bak() / "z.jpg"), "\xFF\xD8\xFF\xE0original:z.jpg\xFF\xD9");
        EXPECT_EQ(
            album_pending_items(load_pending_retouch(base_).value_or(json::object()), 77).size(),
            2u);
        EXPECT_TRUE(retouch_->submissions().empty());
        reset_service();
    }

    // Once their results are back, the order is done.
    retouch_->add_done_job("77/y.jpg#1", "y");
    retouch_->add_done_job("77/z.jpg#2", "z");
    auto done = cli_retouch(base_);
    EXPECT_EQ(done.done_ok.value_or(""), "Все кадры уже обработаны — повторная отправка не нужна.");
    EXPECT_EQ(read(jpg() / "y.jpg"), RetouchService::result_of("y"));
}

TEST_F(RetouchOrder, NewFramesComeBackButAnEarlierOneStillWaitsSoTheRunSaysSo) {
    in_flight("w.jpg", "77/w.jpg#3");
    retouch_->add_job("77/w.jpg#3", {"processing"}, "w");
    const auto n = add_frame("n.jpg");
    auto c = cli_retouch(base_);
    EXPECT_EQ(read(jpg() / "n.jpg"), RetouchService::result_of(n));
    EXPECT_EQ(read(bak() / "w.jpg"), "\xFF\xD8\xFF\xE0original:w.jpg\xFF\xD9");
    const std::string err = c.done_err.value_or("");
    EXPECT_TRUE(err.starts_with("Ретушь готова: 1 кадр записан")) << err;
    EXPECT_TRUE(err.ends_with(
        " Ещё 1 кадр заказа ждёт результата на сервере — докачаю при следующем открытии заказа."))
        << err;
}

// A copy of the shoot puts the shot back into album/jpg while its job of a killed run still
// waits: the frame is not sent a second time, and its result takes the shot's place.
TEST_F(RetouchOrder, AShotPutBackWhileItsJobWaitsIsNotSentAgain) {
    in_flight("w.jpg", "77/w.jpg#3");
    write(jpg() / "w.jpg", read(bak() / "w.jpg"));
    retouch_->add_job("77/w.jpg#3", {"processing"}, "w");
    const auto n = add_frame("n.jpg");
    auto first = cli_retouch(base_);
    EXPECT_TRUE(first.logged(
        "Кадр w.jpg пока не отправляется: по нему ещё не вернулся результат прошлой ретуши."));
    EXPECT_FALSE(first.done_ok);
    EXPECT_EQ(read(jpg() / "n.jpg"), RetouchService::result_of(n));
    ASSERT_EQ(retouch_->submissions().size(), 1u);
    EXPECT_EQ(read(jpg() / "w.jpg"), "\xFF\xD8\xFF\xE0original:w.jpg\xFF\xD9");

    // Still in work: the second run sends nothing and says what it waits for.
    auto second = cli_retouch(base_);
    EXPECT_FALSE(second.done_ok);
    EXPECT_EQ(retouch_->submissions().size(), 1u);

    retouch_->add_done_job("77/w.jpg#3", "w");
    auto done = cli_retouch(base_);
    EXPECT_EQ(done.done_ok.value_or(""), "Все кадры уже обработаны — повторная отправка не нужна.");
    EXPECT_EQ(read(jpg() / "w.jpg"), RetouchService::result_of("w"));
    EXPECT_EQ(read(bak() / "w.jpg"), "\xFF\xD8\xFF\xE0original:w.jpg\xFF\xD9");
    EXPECT_FALSE(std::filesystem::exists(jpg() / "w.retouched.jpg"));
    EXPECT_EQ(retouch_->submissions().size(), 1u);
}

// Without a store to hold them, frames on their way could not be told from unsent ones after
// a kill, and would be sent and billed again: no packet leaves, every original stays.
TEST_F(RetouchOrder, APacketTheStoreCannotHoldIsNotSent) {
    const auto x = add_frame("x.jpg");
    const auto blocker = order_store().parent_path() / "retouch_pending.json.tmp";
    std::filesystem::create_directories(blocker / "in the way");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto c = cli_retouch(base_);
        EXPECT_FALSE(c.done_ok);
        EXPECT_TRUE(c.logged_part("не записывается retouch_pending.json"));
        EXPECT_TRUE(retouch_->submissions().empty());
        EXPECT_EQ(read(jpg() / "x.jpg"), x);
    }
    std::filesystem::remove_all(blocker);
    auto sent = cli_retouch(base_);
    EXPECT_EQ(retouch_->submissions().size(), 1u);
    EXPECT_EQ(read(jpg() / "x.jpg"), RetouchService::result_of(x));
    EXPECT_EQ(read(bak() / "x.jpg"), x);
}

// Three frames went out and their results were not in when the session ended; then what
// told the program so is lost. The service is asked by the ids the reserve copies give, and
// each frame is charged once: its result is fetched, never a second packet sent.
TEST_F(RetouchOrder, FramesTheServiceHoldsAreNeverSentAgainWhateverTheStoreSays) {
    // In every case the jobs are found again before the unsent originals come back: none is
    // said to be unsent (a damaged store is set aside first, and said so).
    struct Case {
        std::string what;
        std::function<std::filesystem::path(RetouchOrder&)> fault;  // the base folder next
    };
    const std::vector<Case> cases = {
        {"the store cut in half",
         [](RetouchOrder& t) {
             const auto store = t.base_ / PENDING_STORE_NAME;
             const auto text = t.read(store);
             t.write(store, text.substr(0, text.size() / 2));
             return t.base_;
         }},
        {"the store deleted",
         [](RetouchOrder& t) {
             std::filesystem::remove(t.base_ / PENDING_STORE_NAME);
             return t.base_;
         }},
        {"a second install on the same order",
         [](RetouchOrder& t) {
             const auto other = t.base_dir_.path() / "second install";
             std::filesystem::create_directories(other);
             return other;
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(order_.folder);
        clear_store();
        std::map<std::string, std::string> originals;
        for (const char* name : {"A.jpg", "B.jpg", "C.jpg"}) {
            originals[name] = add_frame(name);
        }
        retouch_->set_default_script({"queued"});
        timings_.wait_limit = std::chrono::seconds(0);
        auto first = cli_retouch(base_);
        ASSERT_EQ(retouch_->submissions().size(), 1u) << first.done_err.value_or("");
        const auto waiting = album_pending_items(load_pending_retouch(base_).value(), 77);
        ASSERT_EQ(waiting.size(), 3u);
        for (const auto& [id, item] : waiting) {
            retouch_->add_done_job(id, originals.at(item.at("name").get<std::string>()));
        }
        timings_.wait_limit = std::chrono::seconds(21600);
        const auto base = k.fault(*this);
        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(again);
            auto c = cli_retouch(base);
            EXPECT_FALSE(c.logged_part("кадр не был отправлен на ретушь")) << again;
            EXPECT_EQ(c.logged_part("не читается (повреждён) — он отложен как"),
                      k.what == "the store cut in half" && again == 0)
                << again;
            for (const auto& [name, bytes] : originals) {
                EXPECT_EQ(read(jpg() / name), RetouchService::result_of(bytes)) << name;
                EXPECT_EQ(read(bak() / name), bytes) << name;
                EXPECT_EQ(retouch_->sends_by_name()[name], 1) << name;
            }
            EXPECT_FALSE(retouch_->result_sent_back());
            EXPECT_EQ(retouch_->submissions().size(), 1u);
        }
        reset_service();
    }
}

// What the program placed as a result stays a result, whatever the studio did to the frame's
// name or its reserve copy since: a retouch is never sent to be retouched again.
TEST_F(RetouchOrder, AResultWithoutItsReserveCopyIsNeverANewFrame) {
    struct Case {
        std::string what;
        bool job_waits;  // the fault falls while A's job is still out
        std::function<void(RetouchOrder&)> fault;
        std::string result_name;
    };
    const std::vector<Case> cases = {
        {"the reserve copy deleted while the job waits", true,
         [](RetouchOrder& t) { std::filesystem::remove(t.bak() / "A.jpg"); }, "A.jpg"},
        {"the retouched frame renamed", false,
         [](RetouchOrder& t) {
             std::filesystem::rename(t.jpg() / "A.jpg", t.jpg() / "A final.jpg");
         },
         "A final.jpg"},
        {"the reserve folder deleted", false,
         [](RetouchOrder& t) { std::filesystem::remove_all(t.bak()); }, "A.jpg"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(order_.folder);
        clear_store();
        const auto a = add_frame("A.jpg");
        if (k.job_waits) {
            retouch_->set_default_script({"queued"});
            timings_.wait_limit = std::chrono::seconds(0);
        }
        cli_retouch(base_);
        timings_.wait_limit = std::chrono::seconds(21600);
        retouch_->set_default_script({"queued", "processing", "done"});
        if (k.job_waits) {
            for (const auto& [id, item] :
                 album_pending_items(load_pending_retouch(base_).value(), 77)) {
                retouch_->add_done_job(id, a);
            }
        }
        k.fault(*this);
        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(again);
            auto c = cli_retouch(base_);
            EXPECT_EQ(c.done_ok.value_or(c.done_err.value_or("")),
                      "Все кадры уже обработаны — повторная отправка не нужна.");
            EXPECT_EQ(read(jpg() / k.result_name), RetouchService::result_of(a));
            EXPECT_EQ(retouch_->sends_by_name(), (std::map<std::string, int>{{"A.jpg", 1}}));
            EXPECT_FALSE(retouch_->result_sent_back());
        }
        reset_service();
    }
}

}  // namespace
}  // namespace kev::ops::retouch::test
