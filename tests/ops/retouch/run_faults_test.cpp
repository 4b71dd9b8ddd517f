// A hostile retouching service and an impatient studio: every frame ends with a result or
// its original back, a file of the studio's is never replaced, and the run ends in bounded
// time with a truthful message.
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <sstream>

#include "session_fixture.h"

#include "support/images.h"

#include "ops/engine/file_safety.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/resume.h"
#include "ops/retouch/service_client.h"
#include "util/digest.h"

namespace kev::ops::retouch::test {
namespace {

using nlohmann::json;
using standin::RecordedRequest;
using standin::Reply;
using standin::RetouchService;

class RetouchFaults : public RetouchTest {
  protected:
    // The checksums of every given original are found somewhere in album/jpg or jpg.bak.
    void expect_all_kept(const std::vector<std::string>& contents) const {
        std::multiset<std::string> present;
        for (const auto& dir : {jpg(), bak()}) {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
                present.insert(digest::sha256_hex(read(e.path())));
            }
        }
        for (const auto& c : contents) {
            EXPECT_EQ(present.count(digest::sha256_hex(c)), 1u) << c;
        }
    }
    // A job of an earlier session in the store, its original in the reserve.
    void pend(const std::string& id, const std::string& name) {
        const json store = {{"items",
                             {{id,
                               {{"album_id", 77},
                                {"bak", (bak() / name).string()},
                                {"dst", jpg().string()},
                                {"name", name}}}}}};
        write(base_ / PENDING_STORE_NAME, store.dump(2));
    }
    // The service takes each packet (its jobs scripted `states`, listed only after `unseen`
    // status requests) and the connection drops before its answer.
    void submit_taken_then_dropped(std::vector<std::string> states, int unseen = 0) {
        retouch_->server.route("POST", "/retouch/submit",
                               [this, states, unseen](const RecordedRequest& r) {
                                   json ids;
                                   for (const auto& p : r.parts) {
                                       if (p.name == "meta") {
                                           ids = json::parse(p.content).at("ids");
                                       }
                                   }
                                   std::size_t i = 0;
                                   for (const auto& p : r.parts) {
                                       if (p.name == "file[]") {
                                           const auto id = ids.at(i++).get<std::string>();
                                           retouch_->add_job(id, states, p.content);
                                           if (unseen > 0) {
                                               retouch_->unseen_for(id, unseen);
                                           }
                                       }
                                   }
                                   Reply lost = Reply::json(R"({"accepted":[]})");
                                   lost.fault = standin::Fault::CloseMidBody;
                                   return lost;
                               });
    }
    std::vector<std::string> names_in(const std::filesystem::path& dir) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(RetouchFaults, RepliesNamingNoFrameGiveTheOriginalsBackInTheSameRunAndEndInError) {
    const std::vector<std::pair<std::string, Reply>> replies = {
        {"unknown ids", Reply::json(R"({"accepted":["77/ghost.jpg#00","x"],"rejected":[]})")},
        {"plain text", Reply::text("ok")},
        {"ok object", Reply::json(R"({"ok":true})")},
    };
    for (const auto& [what, reply] : replies) {
        SCOPED_TRACE(what);
        std::filesystem::remove_all(order_.folder);
        const auto a = add_frame("a.jpg");
        const auto b = add_frame("b.jpg");
        retouch_->server.route("POST", "/retouch/submit", reply);
        auto c = run();
        expect_all_kept({a, b});
        EXPECT_EQ(c.done_err.value_or(""),
                  "Сервер не принял ни одного кадра — смотрите журнал (все пакеты отбиты).");
        EXPECT_TRUE(c.logged(
            "Пакет из 2 кадров: ответ сервера не назвал ни одного кадра пакета — оригиналы "
            "возвращены."));
        EXPECT_TRUE(c.logged("Оригинал a.jpg возвращён из резерва."));
        EXPECT_TRUE(c.logged("Оригинал b.jpg возвращён из резерва."));
        EXPECT_EQ(read(jpg() / "a.jpg"), a);
        EXPECT_EQ(read(jpg() / "b.jpg"), b);
        EXPECT_TRUE(names_in(bak()).empty());
        reset_service();
    }
}

TEST_F(RetouchFaults, AFrameTheReplyLeavesOutComesBackByNameWhileTheOthersFinish) {
    const auto a = add_frame("a.jpg");
    const auto b = add_frame("b.jpg");
    const std::string a_id = imagehash(77, jpg() / "a.jpg");
    retouch_->server.route("POST", "/retouch/submit", [&](const RecordedRequest&) {
        retouch_->add_job(a_id, {"done"}, a);
        return Reply::json(json{{"accepted", {a_id, "77/ghost#1"}}}.dump());
    });
    auto c = run();
    ASSERT_TRUE(c.done_ok) << c.done_err.value_or("");
    EXPECT_NE(c.done_ok->find("Ретушь готова: 1 кадр"), std::string::npos) << *c.done_ok;
    EXPECT_NE(c.done_ok->find(" Ошибок: 1."), std::string::npos) << *c.done_ok;
    EXPECT_TRUE(
        c.logged("Кадр b.jpg: сервер не подтвердил приём — оригинал возвращён в album\\jpg."));
    EXPECT_EQ(read(jpg() / "a.jpg"), RetouchService::result_of(a));
    EXPECT_EQ(read(bak() / "a.jpg"), a);
    EXPECT_EQ(read(jpg() / "b.jpg"), b);
    EXPECT_FALSE(std::filesystem::exists(bak() / "b.jpg"));
}

TEST(RetouchFrameRead, EverySkipSaysItsRealReason) {
    kev::testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "folder.jpg");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.jpg").c_str(), 0644), 0);
    std::ofstream(dir.path() / "ok.jpg") << "x";
    errno = 0;  // a stale errno of 0 read "Success"
    EXPECT_EQ(frame_unreadable_text(dir.path() / "folder.jpg").value_or(""),
              "на месте файла папка");
    EXPECT_EQ(frame_unreadable_text(dir.path() / "pipe.jpg").value_or(""),
              fileio::NOT_REGULAR_FILE_TEXT);
    const auto missing = frame_unreadable_text(dir.path() / "none.jpg").value_or("");
    EXPECT_EQ(missing, fileio::os_error_text(ENOENT));
    EXPECT_EQ(missing.find("Success"), std::string::npos);
    EXPECT_FALSE(frame_unreadable_text(dir.path() / "ok.jpg"));
}

TEST(RetouchAddressRule, TheTokenGoesOverPlainHttpOnlyToTheStudiosOwnNetwork) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://retouch.example.com:8766/retouch/submit", true},
        {"http://127.0.0.1:8766/x", true},
        {"http://127.8.9.10:8766/x", true},
        {"http://localhost:8766/x", true},
        {"http://[::1]:8766/x", true},
        {"http://10.0.0.5:8766/x", true},
        {"http://172.16.0.1:8766/x", true},
        {"http://172.31.255.255:8766/x", true},
        {"http://172.32.0.1:8766/x", false},
        {"http://172.15.0.1:8766/x", false},
        {"http://192.168.1.20:8766/x", true},
        {"http://192.169.1.20:8766/x", false},
        {"http://169.254.3.4:8766/x", true},
        {"http://[fd12:3456::1]:8766/x", true},
        {"http://[fc00::1]:8766/x", true},
        {"http://[fe80::1%25eth0]:8766/x", true},
        {"http://[fe80::1]:8766/x", true},
        {"http://[fec0::1]:8766/x", false},
        {"http://[2001:db8::1]:8766/x", false},
        {"http://[::ffff:192.168.0.1]:8766/x", true},
        {"http://[::ffff:8.8.8.8]:8766/x", false},
        {"http://8.8.8.8:8766/x", false},
        {"http://retouch.example.com:8766/x", false},
        {"http://RETOUCH.studio.lan:8766/x", true},  // listed, case aside
        {"http://studio.lan.evil.com:8766/x", false},
        {"http://user@10.0.0.5:8766/x", true},
        {"http://10.0.0.5@8.8.8.8:8766/x", false},
        {"http://0x7f.1:8766/x", false},
        {"ftp://10.0.0.5/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(token_may_travel(c.url, "printer.lan, retouch.studio.lan"), c.allowed) << c.url;
    }
    EXPECT_FALSE(token_may_travel("http://retouch.studio.lan:8766/x"));
}

TEST_F(RetouchFaults, APublicPlainHttpAddressIsRefusedBeforeAnyFrameMoves) {
    const auto a = add_frame("a.jpg");
    svc_.write_config(base_, {{"retouch_base", "http://203.0.113.7:8766"}});
    auto config = api::load_config(base_);
    ASSERT_TRUE(config);
    client_ = api::ApiClient::create(base_, *config);
    client_->set_token("tok-r");
    auto c = run();
    EXPECT_EQ(c.done_err.value_or("").rfind("Ретушь не начата: адрес сервиса ретуши "
                                            "http://203.0.113.7:8766 открыт в интернет",
                                            0),
              0u)
        << c.done_err.value_or("");
    EXPECT_EQ(read(jpg() / "a.jpg"), a);
    EXPECT_FALSE(std::filesystem::exists(bak()));
    EXPECT_FALSE(c.logged_part("повторяю"));

    // A host the studio lists may be reached over plain http.
    svc_.write_config(base_, {{"retouch_base", "http://localhost.invalid:1"},
                              {"retouch_plain_http_hosts", "localhost.invalid"}});
    auto listed = api::load_config(base_);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->retouch_plain_http_hosts, "localhost.invalid");
    const auto listed_client = api::ApiClient::create(base_, *listed);
    EXPECT_TRUE(kev::ops::retouch::RetouchService(*listed_client, retouch_base_of(*listed_client))
                    .check_address());
}

TEST_F(RetouchFaults, AStudiosNewFileUnderTheFrameNameIsNeverReplaced) {
    struct Case {
        std::string what;
        std::vector<std::string> script;
        std::string beside;  // where the result or the original goes
        bool result;
    };
    const std::vector<Case> cases = {
        {"result", {"queued", "processing", "done"}, "IMG_0001.retouched.jpg", true},
        {"original back", {"processing", "error"}, "IMG_0001 (оригинал).jpg", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(order_.folder);
        const auto original = add_frame("IMG_0001.jpg");
        const std::string mine = "\xFF\xD8\xFF\xE0 the studio's newer file \xFF\xD9";
        retouch_->set_default_script(k.script);
        std::atomic<bool> placed{false};
        retouch_->on_status([&] {
            if (!placed.exchange(true)) {
                write(jpg() / "IMG_0001.jpg", mine);
            }
        });
        auto c = run();
        expect_all_kept({original, mine});
        EXPECT_EQ(read(jpg() / "IMG_0001.jpg"), mine);
        if (k.result) {
            EXPECT_EQ(read(jpg() / k.beside), RetouchService::result_of(original));
            EXPECT_EQ(read(bak() / "IMG_0001.jpg"), original);
            EXPECT_TRUE(
                c.logged("Кадр IMG_0001.jpg: в album\\jpg под этим именем лежит другой файл — он "
                         "оставлен, результат записан как IMG_0001.retouched.jpg."));
            EXPECT_EQ(c.done_ok.value_or("").rfind(
                          "Ретушь готова: 1 кадр записан в папку оригиналов: рядом с файлами "
                          "студии, занявшими их имена, с окончанием «.retouched.jpg»; оригиналы "
                          "сохранены в резерве.",
                          0),
                      0u)
                << c.done_ok.value_or(c.done_err.value_or(""));
        } else {
            EXPECT_EQ(read(jpg() / k.beside), original);
            EXPECT_FALSE(std::filesystem::exists(bak() / "IMG_0001.jpg"));
            EXPECT_TRUE(c.logged(
                "Оригинал IMG_0001.jpg возвращён из резерва как IMG_0001 (оригинал).jpg: в "
                "album\\jpg под этим именем лежит другой файл — он оставлен как есть."));
        }
        reset_service();
    }
}

TEST_F(RetouchFaults, BrokenResultsAndTransferFailuresKeepTheOriginalWithARussianReason) {
    std::string whole = RetouchService::result_of("a picture");
    // Cut inside the entropy data and closed with an end marker.
    const std::string cut = whole.substr(0, whole.size() - 12) + "\xFF\xD9";
    std::string fake(200, 'x');
    fake[0] = '\xFF';
    fake[1] = '\xD8';
    fake[2] = '\xFF';
    fake[198] = '\xFF';
    fake[199] = '\xD9';
    struct Case {
        std::string what;
        Reply reply;
        std::string line;
        std::string frame = {};  // a picture of its own size; else a frame of no size
    };
    Reply closed = Reply::text(whole, 200, "image/jpeg");
    closed.fault = standin::Fault::CloseMidBody;
    const std::vector<Case> cases = {
        {"200 bytes", Reply::text(fake, 200, "image/jpeg"),
         "Не скачано a.jpg: сервер прислал повреждённый или неполный JPEG"},
        {"cut", Reply::text(cut, 200, "image/jpeg"),
         "Не скачано a.jpg: сервер прислал повреждённый или неполный JPEG"},
        {"500", Reply::html(500), "Не скачано a.jpg: сервер ответил 500 на запрос результата"},
        {"closed", closed, "Не скачано a.jpg: связь с сервером оборвалась во время скачивания"},
        {"another pixel size", Reply::text(kev::testing::tiny_jpeg(8, 8), 200, "image/jpeg"),
         "Не скачано a.jpg: сервер прислал снимок другого размера: 8×8 вместо 16×16",
         kev::testing::tiny_jpeg(16, 16)},  // the size of the stand-in's whole results
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(order_.folder);
        const auto original = k.frame.empty() ? add_frame("a.jpg") : k.frame;
        write(jpg() / "a.jpg", original);
        const Reply reply = k.reply;
        // The fault lasts one session; the result is whole the next time.
        auto healed = std::make_shared<std::atomic<bool>>(false);
        const std::string good = RetouchService::result_of(original);
        retouch_->server.route_prefix(
            "GET", "/results/", [reply, healed, good](const RecordedRequest&) {
                return healed->load() ? Reply::text(good, 200, "image/jpeg") : reply;
            });
        auto c = run();
        expect_all_kept({original});
        EXPECT_TRUE(c.logged(k.line));
        EXPECT_EQ(read(jpg() / "a.jpg"), original);
        EXPECT_EQ(names_in(jpg()), (std::vector<std::string>{"a.jpg"}));
        // The service has the frame: the job waits for its result, the run is no success.
        EXPECT_EQ(c.done_err.value_or(""),
                  "Ни один кадр не вернулся с ретуши: ошибок 1 — оригиналы возвращены, смотрите "
                  "журнал. Ещё 1 кадр заказа ждёт результата на сервере — докачаю при следующем "
                  "открытии заказа.");
        EXPECT_EQ(
            load_pending_retouch(base_)->at(imagehash(77, jpg() / "a.jpg")).at(FETCH_FAILURES_KEY),
            1);

        healed->store(true);
        auto next = next_session(*this);
        EXPECT_TRUE(next.logged("Готово за прошлый сеанс: a.jpg — записан в папку оригинала."));
        EXPECT_EQ(read(jpg() / "a.jpg"), good);
        EXPECT_EQ(read(bak() / "a.jpg"), original);
        EXPECT_EQ(names_in(jpg()), (std::vector<std::string>{"a.jpg"}));
        EXPECT_EQ(times_sent(*retouch_)["a.jpg"], 1);
        EXPECT_FALSE(std::filesystem::exists(base_ / PENDING_STORE_NAME));
        reset_service();
    }
}

TEST_F(RetouchFaults, AStatusOutageEndsTheRunWithOriginalsBackAndTheJobsKeptForTheNextSession) {
    std::map<std::string, std::string> originals;
    for (int i = 0; i < 12; ++i) {
        const auto name = fmt::format("s{:02}.jpg", i);
        originals[name] = add_frame(name);
    }
    // The question before sending finds nothing; then status answers 500 until the outage
    // ends, and every job is done.
    auto over = std::make_shared<std::atomic<bool>>(false);
    auto asked = std::make_shared<std::atomic<bool>>(false);
    retouch_->server.route("GET", "/retouch/status", [over, asked](const RecordedRequest& r) {
        if (!asked->exchange(true)) {
            return Reply::json(R"({"items":{}})");
        }
        if (!over->load()) {
            return Reply::html(500);
        }
        json items = json::object();
        std::stringstream list(r.params.at("ids"));
        for (std::string id; std::getline(list, id, ',');) {
            const auto name = id.substr(id.find('/') + 1, id.find('#') - id.find('/') - 1);
            items[id] = {{"state", "done"}, {"out", "/healed/" + name}};
        }
        return Reply::json(json{{"items", items}}.dump());
    });
    retouch_->server.route_prefix("GET", "/healed/", [originals](const RecordedRequest& r) {
        return Reply::text(RetouchService::result_of(originals.at(r.path.substr(8))), 200,
                           "image/jpeg");
    });
    timings_.status_failure_limit = 4;  // of 200: about ten minutes of rounds
    auto c = run();
    std::vector<std::string> contents;
    for (const auto& [name, bytes] : originals) {
        contents.push_back(bytes);
    }
    expect_all_kept(contents);
    EXPECT_EQ(
        c.done_err.value_or(""),
        "Сервис ретуши отвечает ошибкой на запросы статуса (сервер ответил 500) 4 раза подряд — "
        "ретушь прервана: 12 кадров не дождались результата, оригиналы возвращены в "
        "album\\jpg. Задания 12 кадров сохранены — результаты заберу при следующем запуске, "
        "повторно эти кадры не отправятся.");
    EXPECT_TRUE(c.logged("Статус недоступен: сервер ответил 500 — повторю через 3 с."));
    for (const auto& [name, bytes] : originals) {
        EXPECT_EQ(read(jpg() / name), bytes);
    }
    EXPECT_TRUE(names_in(bak()).empty());
    EXPECT_EQ(album_pending_items(*load_pending_retouch(base_), 77).size(), 12u);

    // While the service is still away, a run sends none of them.
    auto away = next_session(*this);
    EXPECT_TRUE(away.logged_part("Кадр s00.jpg пока не отправляется"));
    EXPECT_EQ(times_sent(*retouch_).size(), 12u);

    over->store(true);
    auto next = next_session(*this);
    for (const auto& [name, bytes] : originals) {
        EXPECT_EQ(read(jpg() / name), RetouchService::result_of(bytes)) << name;
        EXPECT_EQ(read(bak() / name), bytes) << name;
        EXPECT_EQ(times_sent(*retouch_)[name], 1) << name;
    }
    EXPECT_EQ(names_in(jpg()).size(), 12u);
    EXPECT_FALSE(std::filesystem::exists(base_ / PENDING_STORE_NAME));
}

TEST_F(RetouchFaults, APacketWhoseAnswerIsLostButThatArrivedIsNeitherSentAgainNorGivenBack) {
    const auto a = add_frame("a.jpg");
    const auto b = add_frame("b.jpg");
    submit_taken_then_dropped({"processing", "done"});
    auto c = run();
    ASSERT_TRUE(c.done_ok) << c.done_err.value_or("");
    EXPECT_TRUE(c.logged_part("но сервер уже знает 2 из них — считаю их принятыми"));
    EXPECT_EQ(retouch_->server.requests_to("/retouch/submit").size(), 1u);
    EXPECT_EQ(read(jpg() / "a.jpg"), RetouchService::result_of(a));
    EXPECT_EQ(read(jpg() / "b.jpg"), RetouchService::result_of(b));
    EXPECT_FALSE(std::filesystem::exists(base_ / PENDING_STORE_NAME));
}

// The service takes the packet, loses the answer and lists the jobs only a while later: the
// run never sends the packet again, and the next session finds the jobs and places their
// results.
TEST_F(RetouchFaults, APacketWhoseAnswerIsLostAndThatTheServiceListsLateIsSentOnce) {
    const auto a = add_frame("a.jpg");
    const auto b = add_frame("b.jpg");
    submit_taken_then_dropped({"done"}, 3);
    auto c = run();
    EXPECT_EQ(c.done_err.value_or(""),
              "Сервер не подтвердил ни одного кадра — смотрите журнал. Ещё 2 кадра заказа ждут "
              "результата на сервере — докачаю при следующем открытии заказа.");
    EXPECT_TRUE(c.logged_part("сервер мог принять пакет, поэтому повторно он не отправляется"));
    EXPECT_EQ(retouch_->server.requests_to("/retouch/submit").size(), 1u);
    EXPECT_EQ(read(jpg() / "a.jpg"), a);
    EXPECT_EQ(read(jpg() / "b.jpg"), b);
    EXPECT_EQ(album_pending_items(*load_pending_retouch(base_), 77).size(), 2u);

    auto next = next_session(*this, patient_resume());
    EXPECT_TRUE(
        next.logged("Кадр a.jpg: сервер принял пакет с опозданием — кадр не отправлялся "
                    "повторно."));
    EXPECT_EQ(retouch_->server.requests_to("/retouch/submit").size(), 1u);
    EXPECT_EQ(read(jpg() / "a.jpg"), RetouchService::result_of(a));
    EXPECT_EQ(read(jpg() / "b.jpg"), RetouchService::result_of(b));
    EXPECT_EQ(read(bak() / "a.jpg"), a);
    EXPECT_FALSE(std::filesystem::exists(base_ / PENDING_STORE_NAME));
}

TEST_F(RetouchFaults, AnOrderFolderRenamedDuringARunKeepsEveryJobAndSaysNoOriginalCameBack) {
    const auto a = add_frame("A.jpg");
    const auto b = add_frame("B.jpg");
    const auto moved = base_dir_.path() / "renamed order";
    std::atomic<int> asked{0};
    retouch_->set_default_script({"processing", "done"});
    // The first status request is the question before sending; the rename comes while the
    // run waits for the results.
    retouch_->on_status([&] {
        if (++asked == 2) {
            std::filesystem::rename(order_.folder, moved);
        }
    });
    auto c = run();
    retouch_->on_status(nullptr);
    EXPECT_TRUE(c.logged_part("Не удалось вернуть A.jpg из резерва: "));
    EXPECT_FALSE(c.logged("Оригинал A.jpg возвращён из резерва."));
    EXPECT_EQ(c.done_err.value_or(""),
              "Ни один кадр не вернулся с ретуши: ошибок 2 — оригиналы вернуть не удалось — они "
              "остаются в album\\jpg.bak, смотрите журнал. Ещё 2 кадра заказа ждут результата на "
              "сервере — докачаю при следующем открытии заказа.");
    EXPECT_EQ(album_pending_items(*load_pending_retouch(base_), 77).size(), 2u);

    // The studio opens the order where it now is: the results come, nothing goes again.
    order_.folder = moved;
    auto next = next_session(*this);
    EXPECT_EQ(read(jpg() / "A.jpg"), RetouchService::result_of(a));
    EXPECT_EQ(read(jpg() / "B.jpg"), RetouchService::result_of(b));
    EXPECT_EQ(read(bak() / "A.jpg"), a);
    EXPECT_EQ(read(bak() / "B.jpg"), b);
    EXPECT_EQ(times_sent(*retouch_), (std::map<std::string, int>{{"A.jpg", 1}, {"B.jpg", 1}}));
    EXPECT_FALSE(std::filesystem::exists(base_ / PENDING_STORE_NAME));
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
