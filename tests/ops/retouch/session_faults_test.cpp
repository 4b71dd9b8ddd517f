// Faults that end a session half way (a gateway's page in place of the service's answer, a
// session the service no longer accepts, an order copied without its file times while its
// store is cut), each followed by the studio's next session: every frame is charged once, its
// result stands in album/jpg and its original in the reserve, and each run's status says what
// happened.
#include <sys/stat.h>

#include <fcntl.h>

#include <functional>

#include "session_fixture.h"

#include "ops/retouch/job_id.h"
#include "ops/retouch/pending_store.h"
#include "support/images.h"
#include "util/clock.h"
#include "util/digest.h"

namespace kev::ops::retouch::test {
namespace {

using standin::Reply;
using standin::RetouchService;

class RetouchSessionFaults : public RetouchTest {
  public:
    // A copy of the order made by a tool that does not keep file times.
    std::filesystem::path copy_without_times() {
        const auto copy = base_dir_.path() / "order copy";
        std::filesystem::copy(order_.folder, copy, std::filesystem::copy_options::recursive);
        const timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
        for (const auto& e : std::filesystem::recursive_directory_iterator(copy)) {
            EXPECT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), later, AT_SYMLINK_NOFOLLOW), 0);
        }
        return copy;
    }
    void cut_store() {
        const auto path = order_store();
        const auto text = read(path);
        ASSERT_NE(text, "<missing>");
        std::filesystem::resize_file(path, text.size() / 2);
    }
    // Where each original is now, in album/jpg or its reserve: exactly once.
    void expect_kept(const std::map<std::string, std::string>& originals) const {
        for (const auto& [name, bytes] : originals) {
            const int here = (read(jpg() / name) == bytes) + (read(bak() / name) == bytes);
            EXPECT_EQ(here, 1) << name;
        }
    }
};

struct FaultCase {
    const char* what;
    int frames;
    std::function<void(RetouchSessionFaults&)> arrange;  // before the first run
    std::function<void(RetouchSessionFaults&)> between;  // before the next session
    std::vector<std::string> first_error;                // parts of the first run's error
    int charged_first;                                   // frames charged by the first run
    std::vector<std::string> never_logged;               // in the first run
};

TEST_F(RetouchSessionFaults, EveryFaultThenTheNextSessionChargesEachFrameOnce) {
    const std::vector<std::string> no_resend = {"повторяю через 2 с", "нет на этом сервере",
                                                "Пакет 1 из 1 принят"};
    const std::vector<FaultCase> cases = {
        {"gateway 504 at once, the packet stored later",
         3,
         [](RetouchSessionFaults& t) {
             t.retouch_->set_default_script({"done"});
             t.retouch_->gateway_answers(1, Reply::html(504), 2);
         },
         nullptr,
         {"Сервер не подтвердил ни одного кадра", "Ещё 3 кадра заказа ждут результата"},
         3,
         no_resend},
        {"gateway 502 page, the packet stored later",
         3,
         [](RetouchSessionFaults& t) {
             t.retouch_->set_default_script({"done"});
             t.retouch_->gateway_answers(1, Reply::html(502), 2);
         },
         nullptr,
         {"Сервер не подтвердил ни одного кадра"},
         3,
         no_resend},
        {"an HTML page with 200",
         2,
         [](RetouchSessionFaults& t) {
             t.retouch_->set_default_script({"done"});
             t.retouch_->gateway_answers(
                 1, Reply::text("<html><body>maintenance</body></html>", 200, "text/html"), 2);
         },
         nullptr,
         {"Сервер не подтвердил ни одного кадра"},
         2,
         no_resend},
        {"a plain-text answer with 200",
         2,
         [](RetouchSessionFaults& t) {
             t.retouch_->set_default_script({"done"});
             t.retouch_->gateway_answers(1, Reply::text("ok"), 2);
         },
         nullptr,
         {"Сервер не подтвердил ни одного кадра"},
         2,
         no_resend},
        {"401 while sending",
         20,
         [](RetouchSessionFaults& t) {
             t.retouch_->set_default_script({"done"});
             t.retouch_->refuse_session_after(1);
         },
         [](RetouchSessionFaults& t) { t.retouch_->refuse_session_after(-1); },
         {"сессия истекла — нужно войти заново", "Не отправлены 10 кадров",
          "Задания 10 кадров сохранены"},
         10,
         {"Ретушь готова", "повторяю через 2 с"}},
        {"401 while waiting",
         2,
         [](RetouchSessionFaults& t) {
             t.retouch_->set_default_script({"done"});
             t.retouch_->refuse_session_after(1);
         },
         [](RetouchSessionFaults& t) { t.retouch_->refuse_session_after(-1); },
         {"сессия истекла — нужно войти заново", "Задания 2 кадров сохранены"},
         2,
         {"Статус недоступен"}},
        {"order copied without file times, the store cut",
         2,
         [](RetouchSessionFaults& t) {
             t.retouch_->set_default_script({"queued", "queued", "done"});
             t.timings_.wait_limit = std::chrono::seconds(0);
         },
         [](RetouchSessionFaults& t) {
             t.timings_.wait_limit = std::chrono::seconds(21600);
             t.order_.folder = t.copy_without_times();
             t.cut_store();
         },
         {"Таймаут ожидания ретуши"},
         2,
         {}},
    };
    for (const auto& fault : cases) {
        SCOPED_TRACE(fault.what);
        std::filesystem::remove_all(base_dir_.path() / "order copy");
        order_.folder = base_dir_.path() / "order";
        std::filesystem::remove_all(order_.folder);
        clear_store();
        reset_service();
        std::map<std::string, std::string> originals;
        for (int i = 0; i < fault.frames; ++i) {
            const auto name = fmt::format("F{:02}.jpg", i);
            originals[name] = add_frame(name);
        }
        fault.arrange(*this);

        auto first = run();
        EXPECT_FALSE(first.done_ok) << *first.done_ok;
        for (const auto& part : fault.first_error) {
            EXPECT_NE(first.done_err.value_or("").find(part), std::string::npos)
                << first.done_err.value_or("") << " / " << part;
        }
        for (const auto& part : fault.never_logged) {
            EXPECT_FALSE(first.logged_part(part)) << part;
        }
        int charged = 0;
        for (const auto& [name, times] : times_sent(*retouch_)) {
            EXPECT_EQ(times, 1) << name;
            ++charged;
        }
        EXPECT_EQ(charged, fault.charged_first);
        expect_kept(originals);

        if (fault.between) {
            fault.between(*this);
        }
        auto next = cli_session(*this, patient_resume());
        EXPECT_FALSE(next.done_err) << *next.done_err;
        const auto sent = times_sent(*retouch_);
        for (const auto& [name, bytes] : originals) {
            EXPECT_EQ(sent.count(name) ? sent.at(name) : 0, 1) << name;
            EXPECT_EQ(read(jpg() / name), RetouchService::result_of(bytes)) << name;
            EXPECT_EQ(read(bak() / name), bytes) << name;
        }
        EXPECT_FALSE(std::filesystem::exists(order_store()));
    }
}

// A result the service no longer has (404, and 404 again at every ask of the recheck) while
// its status still says done ends the job: the run that finds it so sends the frame again
// under a job of its own, and so does the run after a resume that found it so; neither takes
// the old job for one the service still holds.
TEST_F(RetouchSessionFaults, AnExpiredResultIsSentAgainByTheRunThatFindsItSo) {
    const auto a = add_frame("A.jpg");
    retouch_->set_default_script({"done"});
    retouch_->expire_next_results(1 + static_cast<int>(quick_rechecks().size()));
    auto first = run();
    ASSERT_TRUE(first.done_ok) << first.done_err.value_or("");
    EXPECT_TRUE(first.logged(
        "Кадр A.jpg: результата на сервере уже нет (срок хранения истёк) — отправляю кадр "
        "заново."));
    EXPECT_EQ(times_sent(*retouch_)["A.jpg"], 2);
    EXPECT_EQ(read(jpg() / "A.jpg"), RetouchService::result_of(a));
    EXPECT_EQ(read(bak() / "A.jpg"), a);
    EXPECT_FALSE(std::filesystem::exists(order_store()));

    // The next session: B's job of an earlier session is done on the service, its result gone.
    const std::string b = "\xFF\xD8\xFF\xE0original:B.jpg\xFF\xD9";
    write(bak() / "B.jpg", b);
    const std::string b_id = imagehash(77, bak() / "B.jpg");
    retouch_->add_done_job(b_id, b);
    write(base_ / PENDING_STORE_NAME, nlohmann::json{{"items",
                                                      {{b_id,
                                                        {{"album_id", 77},
                                                         {"bak", (bak() / "B.jpg").string()},
                                                         {"dst", jpg().string()},
                                                         {"name", "B.jpg"}}}}}}
                                          .dump(2));
    retouch_->expire_next_results(1 + static_cast<int>(quick_rechecks().size()));
    auto next = cli_session(*this);
    ASSERT_TRUE(next.done_ok) << next.done_err.value_or("");
    EXPECT_TRUE(next.logged_part("1 кадра уже нет на сервере (срок хранения истёк)"));
    EXPECT_FALSE(next.logged_part("Уже на сервере ретуши"));
    EXPECT_EQ(times_sent(*retouch_)["B.jpg"], 1);
    EXPECT_EQ(times_sent(*retouch_)["A.jpg"], 2);
    EXPECT_EQ(read(jpg() / "B.jpg"), RetouchService::result_of(b));
    EXPECT_EQ(read(bak() / "B.jpg"), b);
    EXPECT_FALSE(std::filesystem::exists(order_store()));
}

// A result of another pixel size is refused by the run and again by every later session,
// whether the original waits in the reserve or came back into album/jpg, and wherever the
// order folder has moved; the job stays until a result of the frame's size comes.
TEST_F(RetouchSessionFaults, AResultOfAnotherPixelSizeIsNeverPlacedByALaterSession) {
    const std::string a = kev::testing::tiny_jpeg(16, 16);  // as the stand-in's results
    write(jpg() / "A.jpg", a);
    auto healed = std::make_shared<std::atomic<bool>>(false);
    const std::string good = RetouchService::result_of(a);
    const std::string small = kev::testing::tiny_jpeg(8, 8);
    retouch_->server.route_prefix("GET", "/results/", [healed, good, small](const auto&) {
        return Reply::text(healed->load() ? good : small, 200, "image/jpeg");
    });
    auto first = run();
    EXPECT_TRUE(
        first.logged("Не скачано A.jpg: сервер прислал снимок другого размера: 8×8 вместо 16×16"));
    EXPECT_EQ(read(jpg() / "A.jpg"), a);

    const auto moved = base_dir_.path() / "moved order";
    std::filesystem::rename(order_.folder, moved);
    order_.folder = moved;
    auto second = cli_session(*this);
    EXPECT_TRUE(second.logged(
        "Кадр A.jpg: скачивание не удалось (сервер прислал снимок другого размера: 8×8 вместо "
        "16×16) — попробую при следующем открытии заказа."));
    EXPECT_FALSE(second.logged_part("Готово за прошлый сеанс: A.jpg"));
    EXPECT_EQ(read(jpg() / "A.jpg"), a);
    EXPECT_EQ(times_sent(*retouch_)["A.jpg"], 1);

    healed->store(true);
    auto third = cli_session(*this);
    EXPECT_TRUE(third.logged("Готово за прошлый сеанс: A.jpg — записан в папку оригинала."));
    EXPECT_EQ(read(jpg() / "A.jpg"), good);
    EXPECT_EQ(read(bak() / "A.jpg"), a);
    EXPECT_EQ(times_sent(*retouch_)["A.jpg"], 1);
    EXPECT_FALSE(std::filesystem::exists(order_store()));
}

// The order folder renamed after the frames went into the reserve and before their packet was
// built: nothing is sent, the text says so rather than blame refusals, and no line claims an
// original came back that did not. The studio's next session on the order where it now lies
// sends every frame once.
TEST_F(RetouchSessionFaults, AnOrderMovedBeforeItsPacketIsBuiltSaysNothingWasSent) {
    std::map<std::string, std::string> originals;
    for (const char* name : {"A.jpg", "B.jpg"}) {
        originals[name] = add_frame(name);
    }
    const auto moved = base_dir_.path() / "renamed order";
    retouch_->on_status([this, moved] { std::filesystem::rename(order_.folder, moved); });
    auto first = run();
    retouch_->on_status(nullptr);
    const std::string err = first.done_err.value_or("");
    EXPECT_NE(err.find("Ничего не отправлено: папка кадров"), std::string::npos) << err;
    EXPECT_NE(err.find("заказ переименован или перемещён"), std::string::npos) << err;
    EXPECT_EQ(err.find("отбиты"), std::string::npos) << err;
    EXPECT_FALSE(first.logged_part("оригиналы возвращены"));
    EXPECT_FALSE(first.logged_part("Оригинал A.jpg возвращён"));
    EXPECT_TRUE(first.logged_part("Не удалось вернуть A.jpg из резерва"));
    EXPECT_TRUE(times_sent(*retouch_).empty());

    order_.folder = moved;
    auto next = cli_session(*this);
    ASSERT_TRUE(next.done_ok) << next.done_err.value_or("");
    for (const auto& [name, bytes] : originals) {
        EXPECT_EQ(times_sent(*retouch_)[name], 1) << name;
        EXPECT_EQ(read(jpg() / name), RetouchService::result_of(bytes)) << name;
        EXPECT_EQ(read(bak() / name), bytes) << name;
    }
}

// The wall clock set back an hour during a storage-full pause: the pause follows a monotonic
// clock, so the packets after it still go once it has run out.
TEST_F(RetouchSessionFaults, AWallClockSetBackDuringAPauseDoesNotStallTheRun) {
    std::map<std::string, std::string> originals;
    for (int i = 0; i < 31; ++i) {
        const auto name = fmt::format("F{:02}.jpg", i);
        originals[name] = add_frame(name);
    }
    // The first packet to arrive finds the storage full; the others are taken a while later,
    // once the pause is set, and the last packet waits for it.
    auto arrived = std::make_shared<std::atomic<int>>(0);
    retouch_->server.route(
        "POST", "/retouch/submit", [this, arrived](const standin::RecordedRequest& r) {
            nlohmann::json ids;
            for (const auto& p : r.parts) {
                if (p.name == "meta") {
                    ids = nlohmann::json::parse(p.content).at("ids");
                }
            }
            const bool full = arrived->fetch_add(1) == 0;
            nlohmann::json reply = {{"accepted", nlohmann::json::array()},
                                    {"rejected", nlohmann::json::array()}};
            std::size_t i = 0;
            for (const auto& p : r.parts) {
                if (p.name != "file[]") {
                    continue;
                }
                const auto id = ids.at(i++).get<std::string>();
                if (full) {
                    reply["rejected"].push_back({{"id", id}, {"reason", "storage_full"}});
                } else {
                    retouch_->add_job(id, {"done"}, p.content);
                    reply["accepted"].push_back(id);
                }
            }
            Reply answer = Reply::json(reply.dump());
            answer.delay = full ? std::chrono::milliseconds(0) : std::chrono::milliseconds(300);
            return answer;
        });
    auto back = std::make_shared<std::atomic<bool>>(false);
    timings_.wall_ms = [back] {
        return clock::now_ms() - (back->load() ? std::uint64_t{3600000} : 0);
    };
    // The free-space note is asked for once the pause is set.
    retouch_->server.route("GET", "/health", [back](const standin::RecordedRequest&) {
        back->store(true);
        return Reply::json(R"({"available_bytes":0})");
    });
    timings_.pause_second = std::chrono::milliseconds(5);
    auto c = run();
    ASSERT_TRUE(c.done_ok) << c.done_err.value_or("");
    EXPECT_TRUE(c.logged_part("Хранилище заполнено. Пауза: ждём место, продолжаем через 15 с"));
    EXPECT_TRUE(back->load());
    EXPECT_EQ(arrived->load(), 4);
    int retouched = 0;
    for (const auto& [name, bytes] : originals) {
        retouched += read(jpg() / name) == RetouchService::result_of(bytes);
    }
    EXPECT_EQ(retouched, 21);  // the storage-full packet's frames are back untouched
}

}  // namespace
}  // namespace kev::ops::retouch::test
