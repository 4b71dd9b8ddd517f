// Finishing an earlier session's jobs and putting back originals that were never sent.
#include "session_fixture.h"

#include "ops/engine/file_safety.h"
#include "ops/engine/order_lock.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/resume.h"
#include "util/json.h"

#include <mutex>
#include <sstream>

namespace kev::ops::retouch::test {
namespace {

using nlohmann::json;
using standin::RecordedRequest;
using standin::Reply;
using standin::RetouchService;

class RetouchResume : public RetouchTest {
  public:
    // A frame of an earlier run: its original in the reserve, its job in the store.
    std::string pending(json& items, const std::string& id, const std::string& name,
                        std::uint64_t album = 77) {
        const std::string bytes = "\xFF\xD8\xFF\xE0original:" + name + "\xFF\xD9";
        write(bak() / name, bytes);
        items[id] = json{{"album_id", album},
                         {"name", name},
                         {"bak", (bak() / name).string()},
                         {"dst", jpg().string()}};
        return bytes;
    }
    void answer_status(json items) {
        retouch_->server.route("GET", "/retouch/status",
                               Reply::json(json{{"items", items}}.dump()));
    }
    Collected resume(ResumeCounts* counts = nullptr) {
        auto ch = make_op_channel();
        ResumeOptions options;
        options.expiry_recheck.pauses = quick_rechecks();
        const auto got = resume_pending_retouch(*client_, base_, order_, ch.sender, options);
        if (counts) {
            *counts = got;
        }
        return collect(ch);
    }
    json expired_counts() {
        return json::parse(read(order_store_dir(base_, 77) / EXPIRED_COUNTS_NAME), nullptr, false);
    }
};

TEST_F(RetouchResume, SettlesEveryJobOfTheOrderByItsState) {
    json items = json::object();
    const auto ok = pending(items, "77/ok.jpg#1", "ok.jpg");
    const auto gone = pending(items, "77/gone.jpg#2", "gone.jpg");
    pending(items, "77/IMG_4041.jpg#404", "IMG_4041.jpg");
    pending(items, "77/q.jpg#4", "q.jpg");
    pending(items, "77/err.jpg#5", "err.jpg");
    pending(items, "77/unk.jpg#6", "unk.jpg");
    items["77/noname#7"] = json{{"album_id", 77}, {"name", ""}, {"dst", jpg().string()}};
    items["77/away.jpg#8"] = json{{"album_id", 77},
                                  {"name", "away.jpg"},
                                  {"bak", ""},
                                  {"dst", (base_dir_.path() / "elsewhere").string()}};
    // "C:" names a drive where the program runs: the result would land outside the folder.
    items["77/C:drive.jpg#10"] =
        json{{"album_id", 77}, {"name", "C:drive.jpg"}, {"bak", ""}, {"dst", jpg().string()}};
    items["9/other.jpg#9"] = json{{"album_id", 9}, {"name", "other.jpg"}, {"note", 1}};
    save_pending_retouch(base_, items);
    answer_status({{"77/ok.jpg#1", {{"state", "done"}, {"out", "/r/ok.jpg"}}},
                   {"77/gone.jpg#2", {{"state", "done"}, {"out", "/r/gone.jpg"}}},
                   {"77/IMG_4041.jpg#404", {{"state", "done"}, {"out", "/r/broken.jpg"}}},
                   {"77/q.jpg#4", {{"state", "queued"}}},
                   {"77/err.jpg#5", {{"state", "error"}}},
                   {"77/unk.jpg#6", {{"state", "paused"}}},
                   {"77/away.jpg#8", {{"state", "done"}, {"out", "/r/ok.jpg"}}},
                   {"77/C:drive.jpg#10", {{"state", "done"}, {"out", "/r/ok.jpg"}}}});
    retouch_->server.route("GET", "/r/ok.jpg",
                           Reply::text(RetouchService::result_of(ok), 200, "image/jpeg"));
    retouch_->server.route("GET", "/r/gone.jpg", Reply::json(R"({"error":"gone"})", 404));
    // A failure whose text holds "404" is no expiry.
    retouch_->server.route("GET", "/r/broken.jpg",
                           Reply::json(R"({"error":"job 77/IMG_4041.jpg#404 failed"})", 500));

    ResumeCounts counts;
    auto c = resume(&counts);
    EXPECT_EQ(counts.downloaded, 1u);
    EXPECT_EQ(counts.in_work, 1u);
    EXPECT_TRUE(c.logged("Проверяю сервер по заказу 77: незавершённых кадров: 9…"));
    EXPECT_TRUE(c.logged("Готово за прошлый сеанс: ok.jpg — записан в папку оригинала."));
    EXPECT_EQ(read(jpg() / "ok.jpg"), RetouchService::result_of(ok));
    EXPECT_EQ(read(bak() / "ok.jpg"), ok);
    EXPECT_EQ(read(jpg() / "gone.jpg"), gone);
    EXPECT_FALSE(std::filesystem::exists(bak() / "gone.jpg"));
    EXPECT_EQ(expired_counts(), (json{{"gone.jpg", 1}}));
    EXPECT_TRUE(c.logged(
        "1 кадра уже нет на сервере (срок хранения истёк) — оригиналы возвращены, кадры будут "
        "отправлены заново при ближайшей обработке."));
    EXPECT_TRUE(c.logged_part("Кадр IMG_4041.jpg: скачивание не удалось ("));
    EXPECT_TRUE(c.logged_part("Кадр err.jpg: обработка прервана (ошибка сервера)"));
    EXPECT_TRUE(c.logged_part("Кадр unk.jpg: сервер о задании не знает"));
    EXPECT_TRUE(c.logged_part("Кадр away.jpg: папка назначения"));
    EXPECT_FALSE(std::filesystem::exists(base_dir_.path() / "elsewhere" / "away.jpg"));
    EXPECT_TRUE(c.logged_part("Кадр C:drive.jpg: папка назначения"));
    EXPECT_FALSE(std::filesystem::exists(jpg() / "C:drive.jpg"));
    EXPECT_TRUE(c.logged("Готово за прошлый сеанс: 1 кадр восстановлен."));
    EXPECT_TRUE(c.logged(
        "Ещё 1 кадр заказа обрабатывается на сервере — докачаем, когда заказ будет открыт."));

    auto left = load_pending_retouch(base_);
    ASSERT_TRUE(left);
    std::vector<std::string> ids;
    for (auto it = left->begin(); it != left->end(); ++it) {
        ids.push_back(it.key());
    }
    EXPECT_EQ(ids,
              (std::vector<std::string>{"77/IMG_4041.jpg#404", "77/q.jpg#4", "9/other.jpg#9"}));
    EXPECT_EQ(left->at("9/other.jpg#9").at("note"), 1);
    // Originals of dropped jobs stay in the reserve until the restore puts them back.
    EXPECT_TRUE(std::filesystem::exists(bak() / "err.jpg"));

    // The same frame expiring a second time counts as a repeated loss.
    json again = *left;
    pending(again, "77/gone.jpg#3", "gone.jpg");
    save_pending_retouch(order_store_dir(base_, 77), again);
    std::filesystem::remove(jpg() / "gone.jpg");
    answer_status({{"77/gone.jpg#3", {{"state", "done"}, {"out", "/r/gone.jpg"}}}});
    auto second = resume();
    EXPECT_EQ(expired_counts(), (json{{"gone.jpg", 2}}));
    EXPECT_TRUE(second.logged_part(
        " 1 из них теряется уже повторно — такие кадры сами больше не отправляются."));
}

TEST_F(RetouchResume, AnUnreachableServiceOrNoJobsChangesNothing) {
    ResumeCounts counts{9, 9};
    auto none = resume(&counts);
    EXPECT_TRUE(none.logs.empty());
    EXPECT_EQ(counts.downloaded + counts.in_work, 0u);
    EXPECT_TRUE(retouch_->server.requests().empty());

    json items = json::object();
    pending(items, "77/a.jpg#1", "a.jpg");
    save_pending_retouch(base_, items);
    const auto before = read(order_store());
    retouch_->server.stop();
    auto c = resume();
    EXPECT_TRUE(c.logged_part("Сервер ретуши не отвечает ("));
    EXPECT_EQ(read(order_store()), before);
}

TEST_F(RetouchResume, RestorePutsBackOnlyUnsentJpegsWhoseFrameIsMissing) {
    json items = json::object();
    pending(items, "77/a.jpg#1", "a.jpg");
    save_pending_retouch(base_, items);
    write(bak() / "b.JPEG", "b");
    write(bak() / "c.jpg", "c original");
    write(jpg() / "c.jpg", "c retouched");
    write(bak() / "d.png", "d");
    std::filesystem::create_directories(bak() / "e.jpg");
    write(bak() / "f.jpg", "f");

    // Not while a run of the order holds its lock, in this process or another, from this
    // base folder or another one.
    {
        const auto held = take_order_lock(order_.folder, LOCK_RETOUCH);
        ASSERT_TRUE(held.held());
        EXPECT_TRUE(restore_unsent_originals(order_, base_).empty());
        EXPECT_TRUE(restore_unsent_originals(order_, base_dir_.path() / "other base").empty());
    }
    EXPECT_EQ(restore_unsent_originals(order_, base_),
              (std::vector<std::string>{"b.JPEG", "f.jpg"}));
    EXPECT_EQ(read(jpg() / "b.JPEG"), "b");
    EXPECT_EQ(read(jpg() / "c.jpg"), "c retouched");
    EXPECT_EQ(read(bak() / "c.jpg"), "c original");
    EXPECT_TRUE(std::filesystem::exists(bak() / "a.jpg"));
    EXPECT_EQ(restored_original_line("b.JPEG"),
              "Оригинал b.JPEG возвращён из album\\jpg.bak — кадр не был отправлен на ретушь.");

    std::filesystem::remove_all(jpg());
    EXPECT_TRUE(restore_unsent_originals(order_, base_).empty());
}

TEST_F(RetouchResume, PendingStoreReadsLenientlyAndRewritesOnlyWhenItChanges) {
    const auto path = base_ / "retouch_pending.json";
    for (const char* text : {"[]", R"({"items": []})", "{}", "not json"}) {
        write(path, text);
        EXPECT_FALSE(load_pending_retouch(base_)) << text;
    }
    write(path, R"({"items": {}})");
    EXPECT_TRUE(load_pending_retouch(base_));
    json items = {{"a", {{"album_id", 1}, {"note", 1}}}, {"b", {{"album_id", 2}}}};
    save_pending_retouch(base_, items);
    EXPECT_EQ(read(path),
              "{\n  \"items\": {\n    \"a\": {\n      \"album_id\": 1,\n      \"note\": 1\n    },\n"
              "    \"b\": {\n      \"album_id\": 2\n    }\n  }\n}");
    const auto stamp = std::filesystem::last_write_time(path);
    remove_pending_retouch_item(base_, "zzz");
    EXPECT_EQ(std::filesystem::last_write_time(path), stamp);
    remove_pending_retouch_item(base_, "b");
    EXPECT_EQ(load_pending_retouch(base_)->at("a").at("note"), 1);
    remove_pending_retouch_item(base_, "a");
    EXPECT_FALSE(std::filesystem::exists(path));
    const json mixed = json::parse(
        R"({"x": {"album_id": 5}, "y": {"album_id": "5"}, "z": {"album_id": -5}, "w": 3})");
    const auto mine = album_pending_items(mixed, 5);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].first, "x");
}

TEST_F(RetouchResume, ConcurrentWritersOfTheStoreKeepEachOthersEntries) {
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([this, w] {
            for (int i = 0; i < 25; ++i) {
                update_pending_retouch(base_,
                                       [&](std::optional<json> items) -> std::optional<json> {
                                           json next = items.value_or(json::object());
                                           next[fmt::format("{}-{}", w, i)] = json{{"album_id", w}};
                                           return next;
                                       });
            }
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    auto items = load_pending_retouch(base_);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), 100u);
}

TEST_F(RetouchResume, ALargeOrderIsAskedInChunksTheServerCanTake) {
    json items = json::object();
    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        ids.push_back(fmt::format("77/IMG_20260912_{:04}.jpg#{:016}", i, i));
        pending(items, ids.back(), fmt::format("IMG_20260912_{:04}.jpg", i));
    }
    save_pending_retouch(base_, items);
    std::vector<std::size_t> asked;
    std::mutex mutex;
    // The usual limit of a request line.
    retouch_->server.route("GET", "/retouch/status", [&](const RecordedRequest& r) {
        if (r.path.size() + r.query.size() > 8192) {
            return Reply::html(414);
        }
        json answer = json::object();
        std::size_t n = 0;
        std::stringstream list(r.params.at("ids"));
        for (std::string id; std::getline(list, id, ',');) {
            answer[id] = {{"state", "processing"}};
            ++n;
        }
        std::lock_guard<std::mutex> guard(mutex);
        asked.push_back(n);
        return Reply::json(json{{"items", answer}}.dump());
    });
    ResumeCounts counts;
    auto c = resume(&counts);
    EXPECT_EQ(counts.in_work, 200u);
    EXPECT_FALSE(counts.unreachable);
    EXPECT_EQ(asked, (std::vector<std::size_t>{64, 64, 64, 8}));
    EXPECT_FALSE(c.logged_part("не отвечает"));
    EXPECT_EQ(album_pending_items(*load_pending_retouch(base_), 77).size(), 200u);
}

TEST_F(RetouchResume, AFailedStatusRequestSaysWhetherTheServiceAnswered) {
    struct Case {
        std::string what;
        std::function<void(RetouchResume&)> arrange;
        std::string line;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"an error status",
         [](RetouchResume& t) {
             t.retouch_->server.route("GET", "/retouch/status", Reply::html(414));
         },
         "Сервер ретуши ответил ошибкой на запрос статуса (сервер ответил 414) — незавершённые "
         "кадры заказа проверю при следующем его открытии.",
         "сервер ретуши ответил 414 на запрос статуса"},
        {"no answer", [](RetouchResume& t) { t.retouch_->server.stop(); },
         "Сервер ретуши не отвечает (нет связи с сервером) — незавершённые кадры заказа проверю "
         "при следующем его открытии.",
         "сервер ретуши не отвечает"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        json items = json::object();
        pending(items, "77/a.jpg#1", "a.jpg");
        save_pending_retouch(base_, items);
        const auto before = read(order_store());
        k.arrange(*this);
        ResumeCounts counts;
        auto c = resume(&counts);
        EXPECT_TRUE(c.logged(k.line));
        EXPECT_EQ(counts.failure, k.failure);
        EXPECT_EQ(read(order_store()), before);
        reset_service();
    }
}

TEST_F(RetouchResume, PendingJobsFollowTheirOrderToANewFolder) {
    struct Case {
        std::string what;
        bool by_a_run;  // else the entries as they were written before they named the order's
                        // own folder
    };
    for (const Case& k : {Case{"written by a run", true}, Case{"written earlier", false}}) {
        SCOPED_TRACE(k.what);
        order_.folder = base_dir_.path() / "order";
        std::filesystem::remove_all(base_dir_.path() / "moved");
        std::map<std::string, std::string> originals;
        if (k.by_a_run) {
            for (const char* name : {"a.jpg", "b.jpg"}) {
                originals[name] = add_frame(name);
                retouch_->set_script(imagehash(77, jpg() / name), {"processing", "done"});
            }
            timings_.wait_limit = std::chrono::seconds(0);  // the run stops while they wait
            auto stopped = run();
            ASSERT_TRUE(stopped.done_err);
        } else {
            json items = json::object();
            for (const char* name : {"a.jpg", "b.jpg"}) {
                const std::string id = fmt::format("77/{}#1", name);
                originals[name] = pending(items, id, name);
                retouch_->add_done_job(id, originals[name]);
            }
            save_pending_retouch(base_, items);
        }
        ASSERT_EQ(album_pending_items(*load_pending_retouch(base_), 77).size(), 2u);
        // The studio moves the order folder and makes the order active again.
        std::filesystem::rename(order_.folder, base_dir_.path() / "moved");
        order_.folder = base_dir_.path() / "moved";

        ResumeCounts counts;
        auto c = resume(&counts);
        EXPECT_EQ(counts.downloaded, 2u);
        EXPECT_FALSE(c.logged_part("вне папки заказа"));
        for (const auto& [name, bytes] : originals) {
            EXPECT_EQ(read(jpg() / name), RetouchService::result_of(bytes)) << name;
            EXPECT_EQ(read(bak() / name), bytes) << name;
        }
        EXPECT_TRUE(restore_unsent_originals(order_, base_).empty());
        EXPECT_FALSE(std::filesystem::exists(base_ / PENDING_STORE_NAME));
        std::filesystem::remove_all(order_.folder);
        reset_service();
    }
}

TEST_F(RetouchResume, APacketOnItsWayWhenASessionEndedIsAskedAboutUntilTheServiceHadTimeToStoreIt) {
    struct Case {
        std::string what;
        int known_from_ask;  // the status request from which the service knows the job; 0: never
        bool folder = true;  // album/jpg is there to take the original back
    };
    for (const Case& k : {Case{"stored late", 3}, Case{"never arrived", 0},
                          Case{"never arrived, album/jpg gone", 0, false}}) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(order_.folder);
        if (k.folder) {
            std::filesystem::create_directories(jpg());
        }
        json items = json::object();
        const auto original = pending(items, "", "a.jpg");
        items.erase("");
        const std::string id = imagehash(77, bak() / "a.jpg");
        items[id] = json{{"album_id", 77},
                         {"name", "a.jpg"},
                         {"bak", (bak() / "a.jpg").string()},
                         {"dst", jpg().string()},
                         {SUBMITTING_KEY, true}};  // no time it set out: the grace runs from now
        save_pending_retouch(base_, items);
        auto asks = std::make_shared<std::atomic<int>>(0);
        retouch_->on_status([this, k, asks, id, original] {
            if (++*asks == k.known_from_ask) {
                retouch_->add_done_job(id, original);
            }
        });
        // Long enough for several asks however slow the round trip; the stored-late case
        // ends as soon as the service knows the job.
        auto c = next_session(*this, k.known_from_ask > 0
                                         ? patient_resume()
                                         : patient_resume(std::chrono::milliseconds(500)));
        EXPECT_TRUE(c.logged(
            "Сервер пока не знает 1 кадра из пакета, который уходил, когда прошлый сеанс "
            "прервался, — пакет мог ещё не записаться на сервере; спрашиваю ещё немного, прежде "
            "чем считать его неотправленным."))
            << c.logs.front();
        if (k.known_from_ask > 0) {
            EXPECT_TRUE(c.logged(
                "Кадр a.jpg: сервер принял пакет с опозданием — кадр не отправлялся повторно."));
            EXPECT_FALSE(c.logged(restored_original_line("a.jpg")));
            EXPECT_EQ(read(jpg() / "a.jpg"), RetouchService::result_of(original));
            EXPECT_EQ(times_sent(*retouch_)["a.jpg"], 0);
            EXPECT_EQ(read(bak() / "a.jpg"), original);
        } else if (k.folder) {
            EXPECT_GT(asks->load(), 2);
            EXPECT_TRUE(c.logged(restored_original_line("a.jpg")));
            EXPECT_EQ(times_sent(*retouch_)["a.jpg"], 1);  // sent by the run: once in all
            EXPECT_EQ(read(bak() / "a.jpg"), original);
        } else {
            // Not back: nothing says it is, and the job waits to be settled next time.
            EXPECT_TRUE(c.logged_part("Не удалось вернуть a.jpg из резерва: "));
            EXPECT_FALSE(c.logged(restored_original_line("a.jpg")));
            EXPECT_EQ(read(bak() / "a.jpg"), original);
            EXPECT_TRUE(item_submitting(load_pending_retouch(base_)->at(id)));
            EXPECT_TRUE(times_sent(*retouch_).empty());
            clear_store();
        }
        retouch_->on_status(nullptr);
        reset_service();
    }
}

TEST_F(RetouchResume, ADamagedStoreIsSetAsideAndNamedNeverDeletedOrOverwritten) {
    json items = json::object();
    pending(items, "77/a.jpg#1", "a.jpg");
    pending(items, "77/b.jpg#2", "b.jpg");
    save_pending_retouch(base_, items);
    const auto whole = read(base_ / PENDING_STORE_NAME);
    const auto cut = whole.substr(0, whole.size() / 2);
    write(base_ / PENDING_STORE_NAME, cut);
    write(base_ / "retouch_pending.json.bad", "an earlier damaged store");

    auto c = next_session(*this);
    EXPECT_TRUE(c.logged("Файл незавершённой ретуши retouch_pending.json в " + base_.string() +
                         " не читается (повреждён) — он отложен как retouch_pending.json.bad.2, "
                         "а не удалён."));
    EXPECT_EQ(read(base_ / "retouch_pending.json.bad.2"), cut);
    EXPECT_EQ(read(base_ / "retouch_pending.json.bad"), "an earlier damaged store");

    // A writer that meets a damaged store sets it aside before it writes.
    write(base_ / PENDING_STORE_NAME, "{\"items\": ");
    update_pending_retouch(base_, [](std::optional<json> now) -> std::optional<json> {
        EXPECT_FALSE(now);
        return json{{"x", {{"album_id", 1}}}};
    });
    EXPECT_EQ(read(base_ / "retouch_pending.json.bad.3"), "{\"items\": ");
    EXPECT_TRUE(load_pending_retouch(base_)->contains("x"));
}

}  // namespace
}  // namespace kev::ops::retouch::test

namespace kev::ops::retouch::test {
namespace {

// The single store of earlier versions is split into the orders' stores without losing or
// changing an entry, whatever its shape; one that does not read stays where it is.
TEST_F(RetouchResume, TheSingleStoreOfEarlierVersionsIsSplitByOrderEntryForEntry) {
    json items = json::object();
    pending(items, "77/a.jpg#1", "a.jpg");
    pending(items, "77/\"q\\\\uote\".jpg#2", "\"q\\uote\".jpg");
    items["9/b.jpg#3"] = {{"album_id", 9}, {"name", "б.jpg"}, {"note", {{"album_id", 77}}}};
    items["x/neg"] = {{"album_id", -77}, {"name", "n.jpg"}};
    items["x/frac"] = {{"album_id", 77.5}, {"name", "f.jpg"}};
    items["x/text"] = {{"album_id", "77"}, {"name", "t.jpg"}};
    items["x/plain"] = 5;
    write(base_ / PENDING_STORE_NAME, kev::json::dump_pretty(json{{"items", items}}, 2));
    const auto own = order_store();
    EXPECT_FALSE(std::filesystem::exists(base_ / PENDING_STORE_NAME));
    EXPECT_EQ(load_pending_retouch(base_).value_or(json()), items);
    const auto mine = load_pending_retouch(own.parent_path()).value_or(json());
    EXPECT_EQ(mine.size(), 2u);
    EXPECT_TRUE(mine.contains("77/\"q\\\\uote\".jpg#2"));
    EXPECT_EQ(load_pending_retouch(order_store_dir(base_, 9)).value_or(json()).size(), 1u);

    clear_store();
    const std::string cut = kev::json::dump_pretty(json{{"items", items}}, 2).substr(0, 120);
    write(base_ / PENDING_STORE_NAME, cut);
    order_store();
    EXPECT_EQ(read(base_ / PENDING_STORE_NAME), cut);
    EXPECT_TRUE(set_aside_unreadable_store(base_));
}

}  // namespace
}  // namespace kev::ops::retouch::test
