// `op retouch` and `op aidownload` through the real program, from a base folder of its own,
// against the stand-in services.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/cli_fixture.h"
#include "ops/retouch/job_id.h"
#include "standin/retouch_service.h"
#include "support/staying_frames.h"
#include "util/file_io.h"

namespace kev::cli::test {
namespace {

using nlohmann::json;
using standin::RetouchService;

class CliRetouch : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        svc_.write_config(base_, {{"retouch_base", retouch_.base()}});
        retouch_.set_default_script({"done"});
        sign_in();
        // The same 77 appears in the job ids, in the store's album_id and in the /api/77 routes
        // below.
        order_ = make_order(77, "order");
        set_setting("active_dir", order_.string());
    }
    std::filesystem::path jpg() const { return order_ / "album" / "jpg"; }
    std::filesystem::path bak() const { return order_ / "album" / "jpg.bak"; }
    static void write(const std::filesystem::path& p, const std::string& bytes) {
        std::filesystem::create_directories(p.parent_path());
        // The unnamed stream is closed at the end of this statement, so the bytes are on disk
        // before the program is started.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string read(const std::filesystem::path& p) {
        // A missing file gives a text no frame equals, so the comparison fails readably.
        return fileio::read_file(p).value_or("<missing>");
    }
    // Only the opening and closing markers of a JPEG with text between them, not a picture that
    // decodes. The name inside makes every frame's bytes differ, so a result written under the
    // wrong name is noticed. A hex escape takes in every hex digit that follows: the text after
    // \xE0 may not begin with 0-9 or a-f.
    static std::string frame(const std::string& name) {
        return "\xFF\xD8\xFF\xE0original:" + name + "\xFF\xD9";
    }
    // An earlier session's job of old.jpg in the store.
    void pend_old_frame(const std::string& id) {
        const json store = {{"items",
                             {{id,
                               {{"album_id", 77},
                                {"bak", (bak() / "old.jpg").string()},
                                {"dst", jpg().string()},
                                {"name", "old.jpg"}}}}}};
        write(base_ / "retouch_pending.json", store.dump(2));
    }

    RetouchService retouch_;
    std::filesystem::path order_;
};

// c.jpg is first put back into album/jpg and then goes out with the other two, hence three frames
// written although only two lay there at the start.
TEST_F(CliRetouch, RetouchRestoresUnsentOriginalsThenSendsAndWritesResults) {
    write(jpg() / "a.jpg", frame("a.jpg"));
    write(jpg() / "b.jpg", frame("b.jpg"));
    // Left by an earlier session: a reserve copy that never became a job.
    write(bak() / "c.jpg", frame("c.jpg"));
    auto r = run({"op", "retouch"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Оригинал c.jpg возвращён из album\\jpg.bak — кадр не был отправлен на "
                         "ретушь.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Ретушь готова: 3 кадра записаны в папку оригиналов под исходными "
                         "именами; оригиналы сохранены в резерве. Готово за "),
              std::string::npos)
        << r.out;
    for (const auto* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        EXPECT_EQ(read(jpg() / name), RetouchService::result_of(frame(name))) << name;
        EXPECT_EQ(read(bak() / name), frame(name)) << name;
    }
    // All three frames, the restored one among them, travel in one submission.
    const auto subs = retouch_.submissions();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].authorization, "Bearer tok-1");
    EXPECT_EQ(subs[0].meta.at("params"), (json{{"out_format", "jpg"}}));
    // No job is left waiting, so the store is gone, not merely empty.
    EXPECT_FALSE(std::filesystem::exists(base_ / "retouch_pending.json"));

    // The folder now holds the results under the original names. They must not be taken for new
    // frames and sent to be retouched again.
    auto again = run({"op", "retouch"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_NE(again.out.find("Все кадры уже обработаны — повторная отправка не нужна."),
              std::string::npos);
}

// album/jpg has no old.jpg here: the result is written from the stored job alone, and the reserve
// copy stays as the original.
TEST_F(CliRetouch, RetouchFinishesJobsOfAnEarlierSessionFirst) {
    write(bak() / "old.jpg", frame("old.jpg"));
    // The id names the reserve copy's bytes, as every job's does.
    const std::string id = kev::ops::retouch::imagehash(77, bak() / "old.jpg");
    retouch_.add_done_job(id, frame("old.jpg"));
    pend_old_frame(id);
    auto r = run({"op", "retouch"});
    EXPECT_NE(r.out.find("Готово за прошлый сеанс: old.jpg — записан в папку оригинала."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read(jpg() / "old.jpg"), RetouchService::result_of(frame("old.jpg")));
    EXPECT_EQ(read(bak() / "old.jpg"), frame("old.jpg"));
    EXPECT_FALSE(std::filesystem::exists(base_ / "retouch_pending.json"));
    // Nothing new is left to send.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(retouch_.submissions().empty());
}

// The order is not done while a frame of it waits on the service: the run says so as an error.
TEST_F(CliRetouch, NothingNewToSendWhileAnEarlierSessionsFramesAreInWorkIsAnError) {
    write(bak() / "old.jpg", frame("old.jpg"));
    // A made-up id, not computed from the bytes as in the case above; this job never gets as far
    // as a result.
    const std::string id = "77/old.jpg#0000000000000001";
    retouch_.add_job(id, {"processing"}, frame("old.jpg"));
    pend_old_frame(id);
    // The folder exists but is empty, so there is truly nothing new to send.
    std::filesystem::create_directories(jpg());
    auto r = run({"op", "retouch"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.out.find("Ещё 1 кадр заказа обрабатывается на сервере"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("Новых кадров в album\\jpg нет — отправлять нечего; ещё 1 кадр заказа "
                         "обрабатывается на сервере."),
              std::string::npos)
        << r.err;
    // The result is still to come, so the reserve copy must stay: it is the only original on disk.
    EXPECT_EQ(read(bak() / "old.jpg"), frame("old.jpg"));
    EXPECT_TRUE(retouch_.submissions().empty());
}

// Differs from the case above in the reason given: with no answer the state of the job is unknown,
// so the text says the frame awaits its result, not that it is being processed.
TEST_F(CliRetouch, NothingSentBecauseTheServiceIsDownSaysSo) {
    write(bak() / "old.jpg", frame("old.jpg"));
    const std::string id = "77/old.jpg#0000000000000001";
    pend_old_frame(id);
    std::filesystem::create_directories(jpg());
    // Stopped after the config was written, so the program still calls the right address and gets
    // no answer there.
    retouch_.server.stop();
    auto r = run({"op", "retouch"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("Новых кадров в album\\jpg нет — отправлять нечего: 1 кадр заказа ждёт "
                         "результата, но сервер ретуши не отвечает — проверю при следующем "
                         "запуске."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read(bak() / "old.jpg"), frame("old.jpg"));
}

// Frames left to the studio and frames nothing tells from the studio's work: the run's end
// names both, with what the studio can do, whether other frames went or none; an error.
TEST_F(CliRetouch, FramesLeftToTheStudioAndUnsureFramesAreNamedInTheEnd) {
    using kev::testing::ONLY_FRAMES_BEHIND_TEXT;
    struct Case {
        int frames;
        std::string starts, ends;  // the last line of the error output
    };
    // Four frames are left behind in both cases. Of 13 the other 9 are sent and written, and the
    // closing text follows that summary; of 4 none is left to send, and the text stands alone.
    const Case cases[] = {
        {13, "ОШИБКА: Ретушь готова: 9 кадров записаны", " " + kev::testing::FRAMES_BEHIND_TEXT},
        {4, "ОШИБКА: " + ONLY_FRAMES_BEHIND_TEXT, ONLY_FRAMES_BEHIND_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        std::filesystem::remove_all(order_ / "album");
        const std::size_t before = retouch_.submissions().size();
        for (int i = 1; i <= c.frames; ++i) {
            const std::string name = fmt::format("IMG_{:04}.jpg", i);
            write(jpg() / name, frame(name));
        }
        // Must come after the frames are written, since it works on the files in that folder.
        kev::testing::leave_frames_behind(jpg());
        auto r = run({"op", "retouch"});
        EXPECT_EQ(r.exit_code, 1);
        ASSERT_FALSE(r.err.empty());
        // Drops the final line break so that the search finds the one before the last line. If
        // there is none, npos + 1 wraps to 0 and the whole text is taken.
        const std::string err = r.err.substr(0, r.err.size() - 1);
        const std::string last = err.substr(err.rfind('\n') + 1);
        EXPECT_EQ(last.rfind(c.starts, 0), 0u) << last;
        // Stops the case here if the line is too short; the subtraction below would wrap round and
        // substr would throw.
        ASSERT_GE(last.size(), c.ends.size()) << last;
        EXPECT_EQ(last.substr(last.size() - c.ends.size()), c.ends) << last;
        EXPECT_NE(r.out.find("Кадр IMG_0003.jpg не отправляется: под этим именем было "
                             "обработанное фото сервиса"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(retouch_.submissions().size(), before + (c.frames == 4 ? 0 : 1));
        for (int i = 1; i <= c.frames; ++i) {
            const std::string name = fmt::format("IMG_{:04}.jpg", i);
            // IMG_0001 to IMG_0004 keep their own bytes; from IMG_0005 on each file holds the
            // service's result.
            EXPECT_EQ(read(jpg() / name),
                      i <= 4 ? frame(name) : RetouchService::result_of(frame(name)))
                << name;
        }
    }
}

// The ready list gives the file to fetch and the name to save it under: p1.jpg is downloaded and
// written as a.jpg, after the frame that was there has gone to the reserve.
TEST_F(CliRetouch, AiDownloadFetchesProcessedPhotosFromThePrimaryServer) {
    write(jpg() / "a.jpg", frame("a.jpg"));
    const std::string processed = standin::tiny_jpeg_with_comment("ai");
    svc_.primary.route(
        "GET", "/api/77/jpg/ready",
        standin::Reply::json(R"([{"filename":"p1.jpg","original_name":"a.jpg","photo_id":5}])"));
    svc_.primary.route("GET", "/ai/out/p1.jpg", standin::Reply::text(processed, 200, "image/jpeg"));
    auto r = run({"op", "aidownload"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Скачано обработанных фото: 1 в album\\jpg."), std::string::npos) << r.out;
    EXPECT_EQ(read(jpg() / "a.jpg"), processed);
    EXPECT_EQ(read(bak() / "a.jpg"), frame("a.jpg"));
    const auto consumed = svc_.primary.requests_to("/api/jpg/consumed");
    ASSERT_EQ(consumed.size(), 1u);
    // The photo_id comes as the number 5 and is confirmed as the text "5", in one request.
    EXPECT_EQ(json::parse(consumed[0].body), (json{{"photo_ids", {"5"}}}));
}

// Nothing waiting on the server is said in words, not with an empty line; nothing is confirmed.
TEST_F(CliRetouch, AiDownloadWithNothingToFetchSaysSo) {
    // An empty list and an empty object both mean that nothing is ready.
    for (const char* ready : {"[]", "{}"}) {
        svc_.primary.route("GET", "/api/77/jpg/ready", standin::Reply::json(ready));
        auto r = run({"op", "aidownload"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "Новых обработанных фото на сервере нет.\n") << ready;
    }
    EXPECT_TRUE(svc_.primary.requests_to("/api/jpg/consumed").empty());
}

// The refusal is told in three places: the reason in words in the output, the summary as the last
// error line, and the service's own code in the debug log.
TEST_F(CliRetouch, ARefusingServiceEndsWithAnError) {
    write(jpg() / "a.jpg", frame("a.jpg"));
    retouch_.reject_name("a.jpg", "quota_exceeded");
    auto r = run({"op", "retouch"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string last =
        "ОШИБКА: Сервер не принял ни одного кадра — смотрите журнал (все пакеты отбиты).\n";
    // Checked first because a shorter text would make the subtraction below wrap round.
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
    EXPECT_NE(r.out.find(": исчерпана квота ретуши."), std::string::npos) << r.out;
    // A refused frame stays in album/jpg unchanged.
    EXPECT_EQ(read(jpg() / "a.jpg"), frame("a.jpg"));
    EXPECT_NE(read(base_ / "kevrolin-debug.log").find(": quota_exceeded\n"), std::string::npos);
}

}  // namespace
}  // namespace kev::cli::test
