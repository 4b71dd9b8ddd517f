// A hostile retouching service and an impatient studio: every frame ends with a result or
// its original back, a file of the studio's is never replaced, and the run ends in bounded
// time with a truthful message.
#include "run_faults_fixture.h"

namespace kev::ops::retouch::test {
namespace {

// Two replies that confirm nothing must end alike: one accepts only ids that belong to no frame of
// the packet, the other has no accepted list at all. A frame counts as taken only when the reply
// names its own id, so both frames move back from the reserve within the same run, and a run with
// nothing taken ends in an error.
TEST_F(RetouchFaults, RepliesNamingNoFrameGiveTheOriginalsBackInTheSameRunAndEndInError) {
    const std::vector<std::pair<std::string, Reply>> replies = {
        {"unknown ids", Reply::json(R"({"accepted":["77/ghost.jpg#00","x"],"rejected":[]})")},
        {"ok object", Reply::json(R"({"ok":true})")},
    };
    for (const auto& [what, reply] : replies) {
        SCOPED_TRACE(what);
        // Each reply starts with an emptied order folder, so files returned in the previous pass
        // cannot satisfy the checks of this one.
        std::filesystem::remove_all(order_.folder);
        const auto a = add_frame("a.jpg");
        const auto b = add_frame("b.jpg");
        retouch_->server.route("POST", "/retouch/submit", reply);
        auto c = run();
        // Each content must be found exactly once across album/jpg and jpg.bak, so a leftover
        // duplicate fails here as well as a loss.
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

// The reply names a.jpg and a stranger but is silent about b.jpg. Silence counts as not taken:
// b.jpg returns and is counted as one error, a.jpg goes on to its result, and one finished frame
// is enough for the run to end in done_ok.
TEST_F(RetouchFaults, AFrameTheReplyLeavesOutComesBackByNameWhileTheOthersFinish) {
    const auto a = add_frame("a.jpg");
    const auto b = add_frame("b.jpg");
    // Computed while the file still lies in album/jpg, because the run moves it to the reserve.
    // The id starts with 77/a.jpg#, and the reply below has to carry that very string.
    const std::string a_id = imagehash(77, jpg() / "a.jpg");
    retouch_->server.route("POST", "/retouch/submit", [&](const RecordedRequest&) {
        // The job is created only when the packet arrives, so the question the run puts to the
        // service before sending finds nothing.
        retouch_->add_job(a_id, {"done"}, a);
        return Reply::json(json{{"accepted", {a_id, "77/ghost#1"}}}.dump());
    });
    auto c = run();
    ASSERT_TRUE(c.done_ok) << c.done_err.value_or("");
    EXPECT_NE(c.done_ok->find("Ретушь готова: 1 кадр"), std::string::npos) << *c.done_ok;
    EXPECT_NE(c.done_ok->find(" Ошибок: 1."), std::string::npos) << *c.done_ok;
    EXPECT_TRUE(
        c.logged("Кадр b.jpg: сервер не подтвердил приём — оригинал возвращён в album\\jpg."));
    // The two frames end in opposite states: a finished one keeps its original in the reserve, a
    // returned one leaves nothing there.
    EXPECT_EQ(read(jpg() / "a.jpg"), RetouchService::result_of(a));
    EXPECT_EQ(read(bak() / "a.jpg"), a);
    EXPECT_EQ(read(jpg() / "b.jpg"), b);
    EXPECT_FALSE(std::filesystem::exists(bak() / "b.jpg"));
}

// Each path that cannot be read must be explained by its own cause; an empty optional means that
// the frame can be read.
TEST(RetouchFrameRead, EverySkipSaysItsRealReason) {
    kev::testing::TempDir dir;
    // On POSIX a folder can be opened for reading and only the read itself fails, so a successful
    // open does not yet prove a frame file.
    std::filesystem::create_directories(dir.path() / "folder.jpg");
    // A plain open of a FIFO for reading waits until a writer appears, and none does here: a
    // function that simply opened the path would hang the test.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.jpg").c_str(), 0644), 0);
    std::ofstream(dir.path() / "ok.jpg") << "x";
    errno = 0;  // a stale errno of 0 read "Success"
    EXPECT_EQ(frame_unreadable_text(dir.path() / "folder.jpg").value_or(""),
              "на месте файла папка");
    EXPECT_EQ(frame_unreadable_text(dir.path() / "pipe.jpg").value_or(""),
              fileio::NOT_REGULAR_FILE_TEXT);
    // The text has to come from the failure of this very lookup, ENOENT, and not from whatever
    // errno held before the call.
    const auto missing = frame_unreadable_text(dir.path() / "none.jpg").value_or("");
    EXPECT_EQ(missing, fileio::os_error_text(ENOENT));
    EXPECT_EQ(missing.find("Success"), std::string::npos);
    EXPECT_FALSE(frame_unreadable_text(dir.path() / "ok.jpg"));
}

// The verdict depends on the scheme and the host. A public name passes over https; plain http
// passes only for loopback, private and link-local addresses and for names the studio lists;
// another scheme is refused even for a private address.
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
        // The name that matches is the second of the list, so the space after the comma must not
        // become part of it.
        EXPECT_EQ(token_may_travel(c.url, "printer.lan, retouch.studio.lan"), c.allowed) << c.url;
    }
    // Without the list the same name is refused: the studio's entry opens it, not the .lan ending.
    EXPECT_FALSE(token_may_travel("http://retouch.studio.lan:8766/x"));
}

// The address is judged before anything on disk changes: the frame is still in album/jpg and the
// reserve folder has not even been created. If the check came after the move, a refusal would also
// have to bring every original back.
TEST_F(RetouchFaults, APublicPlainHttpAddressIsRefusedBeforeAnyFrameMoves) {
    const auto a = add_frame("a.jpg");
    svc_.write_config(base_, {{"retouch_base", "http://203.0.113.7:8766"}});
    auto config = api::load_config(base_);
    ASSERT_TRUE(config);
    // The client is built from the loaded config, so a new address needs a new client, and that
    // one needs its token set again.
    client_ = api::ApiClient::create(base_, *config);
    client_->set_token("tok-r");
    auto c = run();
    // With position 0, rfind can match only at the very start, so a result of 0 means that the
    // message begins with this text; its ending is left open.
    EXPECT_EQ(c.done_err.value_or("").rfind("Ретушь не начата: адрес сервиса ретуши "
                                            "http://203.0.113.7:8766 открыт в интернет",
                                            0),
              0u)
        << c.done_err.value_or("");
    EXPECT_EQ(read(jpg() / "a.jpg"), a);
    EXPECT_FALSE(std::filesystem::exists(bak()));
    // This word would show that the refusal was handled like a lost connection, although another
    // attempt cannot change the address.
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

// A file that appears under the frame's name during the run belongs to the studio and stays as it
// is. What the run has to place goes beside it: IMG_0001.retouched.jpg for a result, IMG_0001
// (оригинал).jpg for an original that returns.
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
        // The space after \xE0 ends the escape, which would otherwise take in any hex digit that
        // followed. The bytes differ from the frame's, so checksums tell the two files apart.
        const std::string mine = "\xFF\xD8\xFF\xE0 the studio's newer file \xFF\xD9";
        retouch_->set_default_script(k.script);
        std::atomic<bool> placed{false};
        retouch_->on_status([&] {
            // Written once, at the first status request, when the frame has already left
            // album/jpg; any earlier, this write would destroy the original itself. Repeating it
            // at later requests would cover up a replacement made in between.
            if (!placed.exchange(true)) {
                write(jpg() / "IMG_0001.jpg", mine);
            }
        });
        auto c = run();
        // The original is looked for in both folders because its place depends on the case: the
        // reserve after a result, beside the studio's file after a failed job.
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
            // A return under another name is still a move, so the reserve keeps no second copy.
            EXPECT_FALSE(std::filesystem::exists(bak() / "IMG_0001.jpg"));
            EXPECT_TRUE(c.logged(
                "Оригинал IMG_0001.jpg возвращён из резерва как IMG_0001 (оригинал).jpg: в "
                "album\\jpg под этим именем лежит другой файл — он оставлен как есть."));
        }
        reset_service();
    }
}

// Each download goes wrong in its own way with one outcome: the original is back in album/jpg and
// the job is kept with one fetch failure counted. The second half lifts the fault and checks that
// the next session fetches the result without sending the frame again.
TEST_F(RetouchFaults, BrokenResultsAndTransferFailuresKeepTheOriginalWithARussianReason) {
    std::string whole = RetouchService::result_of("a picture");
    // Cut inside the entropy data and closed with an end marker.
    const std::string cut = whole.substr(0, whole.size() - 12) + "\xFF\xD9";
    // 200 bytes that open with FF D8 FF and close with FF D9 at offsets 198 and 199, with nothing
    // but filler between them.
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
    // Comparing sizes needs a frame whose own size can be read, so the last case brings a 16×16
    // picture and answers with an intact 8×8 one: being a valid JPEG is not enough to replace this
    // frame.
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
        // A single name in the folder shows that neither a temporary file nor the refused download
        // was left behind.
        EXPECT_EQ(names_in(jpg()), (std::vector<std::string>{"a.jpg"}));
        // The service has the frame: the job waits for its result, the run is no success.
        EXPECT_EQ(c.done_err.value_or(""),
                  "Ни один кадр не вернулся с ретуши: ошибок 1 — оригиналы возвращены, смотрите "
                  "журнал. Ещё 1 кадр заказа ждёт результата на сервере — докачаю при следующем "
                  "открытии заказа.");
        // The original is back with its name and bytes, so imagehash gives the id under which the
        // job was stored; for any other id at() would throw.
        EXPECT_EQ(
            load_pending_retouch(base_)->at(imagehash(77, jpg() / "a.jpg")).at(FETCH_FAILURES_KEY),
            1);

        healed->store(true);
        auto next = next_session(*this);
        EXPECT_TRUE(next.logged("Готово за прошлый сеанс: a.jpg — записан в папку оригинала."));
        EXPECT_EQ(read(jpg() / "a.jpg"), good);
        EXPECT_EQ(read(bak() / "a.jpg"), original);
        EXPECT_EQ(names_in(jpg()), (std::vector<std::string>{"a.jpg"}));
        // Still 1 after two sessions: the second took the job from the store and only fetched its
        // result.
        EXPECT_EQ(times_sent(*retouch_)["a.jpg"], 1);
        EXPECT_FALSE(std::filesystem::exists(base_ / PENDING_STORE_NAME));
        reset_service();
    }
}

// Twelve frames are accepted, then status requests fail until the run gives up after 4 failures in
// a row. The files and the jobs part ways there: originals return to album/jpg so that the studio
// can work, while the jobs stay stored so that finished results are not lost or paid for by a
// second sending.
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
        // One request may ask about several jobs, with the ids joined by commas. In 77/s00.jpg#x
        // the slash is at 2 and the # at 10, so substr(3, 7) gives s00.jpg.
        std::stringstream list(r.params.at("ids"));
        for (std::string id; std::getline(list, id, ',');) {
            const auto name = id.substr(id.find('/') + 1, id.find('#') - id.find('/') - 1);
            items[id] = {{"state", "done"}, {"out", "/healed/" + name}};
        }
        return Reply::json(json{{"items", items}}.dump());
    });
    // The prefix /healed/ is 8 characters long, so substr(8) turns /healed/s00.jpg into s00.jpg,
    // the key in originals.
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
    // These frames have no copy in the reserve, so by their files alone they look new. The stored
    // jobs are what holds them back from a second sending.
    EXPECT_TRUE(away.logged_part("Кадр s00.jpg пока не отправляется"));
    EXPECT_EQ(times_sent(*retouch_).size(), 12u);

    over->store(true);
    auto next = next_session(*this);
    for (const auto& [name, bytes] : originals) {
        EXPECT_EQ(read(jpg() / name), RetouchService::result_of(bytes)) << name;
        // The originals had gone back to album/jpg, so each has to enter the reserve again before
        // a result takes its name.
        EXPECT_EQ(read(bak() / name), bytes) << name;
        EXPECT_EQ(times_sent(*retouch_)[name], 1) << name;
    }
    EXPECT_EQ(names_in(jpg()).size(), 12u);
    EXPECT_FALSE(std::filesystem::exists(base_ / PENDING_STORE_NAME));
}

// Both jobs are registered before the connection closes in the middle of the answer, so the broken
// reply cannot tell the run whether the packet arrived. It asks the service about the ids, learns
// that 2 are known and goes on as if they had been accepted.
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
    // The unseen requests are counted from the arrival of the packet, so the run's questions after
    // the lost answer find no trace of the jobs and leave open whether it was taken.
    submit_taken_then_dropped({"done"}, 3);
    auto c = run();
    // The run ends in an error with the originals returned, yet both jobs stay in the store,
    // because the service may still finish them.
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
    // After the first run this original lay in album/jpg; the next session put it in the reserve
    // before writing the result over its name.
    EXPECT_EQ(read(bak() / "a.jpg"), a);
    EXPECT_FALSE(std::filesystem::exists(base_ / PENDING_STORE_NAME));
}

}  // namespace
}  // namespace kev::ops::retouch::test
