#include "ops/layouts/job_runner.h"

#include <thread>

#include "layouts_support.h"
#include "ops/layouts/job_reply.h"
#include "ops/layouts/subscriber_token.h"
#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::layouts::test {
namespace {

using standin::done_event;
using standin::Reply;
using standin::StreamScript;
using standin::StreamStep;
using namespace std::chrono_literals;

// A done payload with one small file (a done job that writes nothing is an error of its own).
const std::string DONE =
    R"({"result":{"a.sla":")" + standin::result_value("<a/>") + R"("},"status":"done"})";
// The text for an AlbumBuild that wrote a.sla. The opening words depend on the job kind, so tests
// that run other kinds spell out their own text.
const char* const ALBUMS_DONE =
    "Макеты альбомов собраны: a.sla.\nФайлы лежат в album\\albumlayouts.";
// The end of a run whose subscriptions all closed in good order without a done or failed event.
const char* const NO_ANSWER = "Сервер событий не ответил.";

class EventStream : public JobServerFixture {};

TEST_F(EventStream, ScriptedStreamsEndAsTheJobSays) {
    struct Case {
        const char* what;
        std::vector<StreamScript> streams;
        bool ok;
        std::string text;  // the Done's text, or its start when it ends with "…"
        // Values as relayed: 45.7 is cut to 45, -3 is raised to 0, and 130 passes although the
        // total is 100. The text "50" yields no entry.
        std::vector<std::uint64_t> progress;
        // Tells a retry from a final end: a stream that closes early is subscribed to again, up to
        // three attempts in all, while a cut connection ends the run after one.
        std::size_t subscriptions;
    };
    // Breaks off inside the key "status"; the next read brings the rest of the line and a third
    // the blank line that completes the event. Its 50 must be reported once, not once per read.
    const std::string half = R"(data: {"progress":50,"sta)";
    // Each data line is parsed alone, where the event stream standard would join the lines of one
    // event. So "{"progress":" and "30}" on two lines are two broken payloads, and no 30 shows up
    // in the expected progress. In the case with progress and done in one payload, DONE.substr(1)
    // drops the opening brace so that its fields continue the object begun before it.
    const Case cases[] = {
        {"progress relayed, numbers read leniently, a text progress ignored",
         {{ev(R"({"progress":45.7})"), ev(R"({"progress":-3})"), ev(R"({"progress":130})"),
           ev(R"({"progress":"50"})"), ev(DONE)}},
         true,
         ALBUMS_DONE,
         {45, 0, 130},
         1},
        {"progress and done in one payload: the progress comes first",
         {{ev(R"({"progress":100,)" + DONE.substr(1))}},
         true,
         ALBUMS_DONE,
         {100},
         1},
        {"failed with the server's text",
         {{ev(R"({"progress":10})"), ev(R"({"status":"failed","error":"нет шаблона"})")}},
         false,
         "Генерация не удалась: нет шаблона",
         {10},
         1},
        {"failed without a text error",
         {{ev(R"({"status":"failed","error":{"code":3}})")}},
         false,
         "Генерация не удалась: неизвестная ошибка",
         {},
         1},
        {"comments, keep-alives, other fields, other statuses and non-objects are passed over",
         {{StreamStep::send(": connected\n\n"), StreamStep::send(":\n\n"),
           StreamStep::send("event: update\nid: 1\nretry: 500\n"), ev(R"({"status":"running"})"),
           ev("not json"), ev("[1,2]"), ev(R"({"status":5,"progress":7})"), ev(DONE)}},
         true,
         ALBUMS_DONE,
         {7},
         1},
        {"an event split across reads is handled once whole",
         {{StreamStep::send(half), StreamStep::pause_for(30ms),
           StreamStep::send("tus\":\"running\"}\n"), StreamStep::pause_for(30ms),
           StreamStep::send("\n"), ev(DONE)}},
         true,
         ALBUMS_DONE,
         {50},
         1},
        {"two events in one read, CR LF endings, each data line a payload of its own",
         {{StreamStep::send("data:{\"progress\":1}\r\n\r\ndata: {\"progress\":10}\r\ndata: "
                            "{\"progress\":20}\r\n\r\n"),
           StreamStep::send("data: {\"progress\":\n"), StreamStep::send("data: 30}\n\n"),
           ev(DONE)}},
         true,
         ALBUMS_DONE,
         {1, 10, 20},
         1},
        {"empty data lines are passed over",
         {{StreamStep::send("data:\n\ndata\n\ndata: \n\ndata:   \n\ndata:\ndata:\n\n"),
           ev(R"({"progress":5})"), ev(DONE)}},
         true,
         ALBUMS_DONE,
         {5},
         1},
        {"a done line ends the event: the lines after it are not read",
         {{StreamStep::send("data: {\"progress\":7}\ndata: " + DONE +
                            "\ndata: {\"status\":\"failed\"}\n\n")}},
         true,
         ALBUMS_DONE,
         {7},
         1},
        {"nothing after done is read, not even in the same read",
         {{StreamStep::send("data: " + DONE + "\n\ndata: {\"progress\":99}\n\n")}},
         true,
         ALBUMS_DONE,
         {},
         1},
        {"an event without its closing blank line is dropped at the end",
         {{StreamStep::send("data: " + DONE + "\n")}},
         false,
         NO_ANSWER,
         {},
         3},
        {"a stream that closes early is tried again",
         {{ev(R"({"progress":5})")}, {ev(R"({"progress":60})"), ev(DONE)}},
         true,
         ALBUMS_DONE,
         {5, 60},
         2},
        {"three early closes", {{}}, false, NO_ANSWER, {}, 3},
        {"a connection cut mid-stream is not tried again",
         {{ev(R"({"progress":5})"), StreamStep::cut()}},
         false,
         "SSE обрыв: …",
         {5},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The subscription count below is read from the recorded requests, so those of the
        // previous case have to go first.
        primary.clear_requests();
        hub.streams(c.streams);
        const Sent sent = run(JobKind::AlbumBuild, {{"job", "makealbums"}});
        // The checks that follow rely on a single Done at the end: without it ok() is false and
        // text() gives only a placeholder.
        ASSERT_TRUE(sent.one_done_last()) << sent.text();
        EXPECT_EQ(sent.ok(), c.ok);
        // The ellipsis takes three bytes in UTF-8, so dropping three leaves the fixed start, such
        // as "SSE обрыв: ". What follows it describes the broken connection and is not pinned.
        if (c.text.ends_with("…"))
            EXPECT_TRUE(sent.text().starts_with(c.text.substr(0, c.text.size() - 3)))
                << sent.text();
        else
            EXPECT_EQ(sent.text(), c.text);
        EXPECT_EQ(sent.progress(), c.progress);
        EXPECT_EQ(hub.subscriptions().size(), c.subscriptions);
        EXPECT_EQ(sent.logs().front(), "Задача №17 на сервере, ожидание…");
    }
}

TEST_F(EventStream, DoneWritesTheResultFilesAndNamesThem) {
    // An older result under the same name must be replaced, not kept or refused.
    write_bytes(layouts() / "vin.sla", "old");
    std::filesystem::create_directories(layouts() / "sub");
    // Three kinds of name: a plain one, one with a backslash, which ends up as sub/x.sla, and one
    // that climbs out of the folder. The last is skipped and logged, and the job still ends as
    // done with the other two.
    hub.streams({{StreamStep::event(done_event(
        {{"vin.sla", "<SCRIBUSUTF8NEW/>"}, {"sub\\x.sla", "x"}, {"../evil.sla", "e"}}))}});
    const Sent sent = run(JobKind::VignetteBuild, {{"job", "makevins"}});
    EXPECT_EQ(sent.text(),
              "Макет виньеток собран: sub/x.sla, vin.sla.\nФайлы лежат в album\\albumlayouts.");
    EXPECT_EQ(read_bytes(layouts() / "vin.sla"), "<SCRIBUSUTF8NEW/>");
    EXPECT_EQ(read_bytes(layouts() / "sub" / "x.sla"), "x");
    // One step up from album/albumlayouts is album, so this is where the climbing name would have
    // landed.
    EXPECT_FALSE(std::filesystem::exists(order / "album" / "evil.sla"));
    EXPECT_TRUE(sent.logged_containing("../evil.sla"));
    // Vignette jobs go to the vignette topic.
    ASSERT_EQ(hub.subscriptions().size(), 1u);
    EXPECT_EQ(hub.subscriptions()[0].params.at("topic"), "https://jobs.test/vin/17");
}

// A run that was killed leaves half-written results under temporary names; the next run of
// any layout job removes them, and only them, whatever its own end.
TEST_F(EventStream, TheNextRunRemovesLeftoverTemporaryFiles) {
    // A failed job writes no result of its own, so what remains in the folder shows the clean-up
    // alone. The second round plants the files again for another job kind.
    for (JobKind kind : {JobKind::VinTemplate, JobKind::AlbumBuild}) {
        write_bytes(layouts() / ".vin.sla.0123456789abcdef.part", "half");
        write_bytes(layouts() / ".kev-0123456789abcdef.tmp", "half");
        write_bytes(layouts() / "vin.sla", "kept");
        hub.streams({{ev(R"({"status":"failed"})")}});
        EXPECT_FALSE(run(kind, {{"job", "x"}}).ok());
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(layouts()))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"vin.sla"});
    }
}

// The desktop and the command line may start jobs on one order at once. The second is refused
// at once, naming the first, and leaves the files the first is receiving alone (its clean-up
// once removed them, and the first ended "saved" with nothing saved).
TEST_F(EventStream, ASecondJobOnTheOrderIsRefusedWhileTheFirstReceivesItsResult) {
    // Past what is unpacked whole, so the first run's temporary file exists mid-event.
    std::string content(12 << 20, '\0');
    // A xorshift sequence from a fixed seed: the bytes hardly compress, so the value stays large,
    // and they are the same on each run. The seed must not be zero, or each byte would be zero.
    std::uint64_t x = 88172645463325252ull;
    for (char& c : content) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    const std::string value = standin::result_value(content);
    const auto gate = std::make_shared<standin::StreamGate>();
    // The first script halts in the middle of the file's value until the gate opens. The second
    // would answer a second job with "второй"; the refusal text expected below shows that it was
    // not used.
    hub.streams(
        {{StreamStep::send(R"(data: {"result":{"vinA.sla":")" + value.substr(0, value.size() / 2)),
          StreamStep::wait_for(gate),
          StreamStep::send(value.substr(value.size() / 2) + R"("},"status":"done"})" + "\n\n")},
         {ev(R"({"status":"failed","error":"второй"})")}});
    // Written by the thread and read only after the join, so it needs no lock.
    std::optional<Sent> first;
    std::thread a([&] { first = run(JobKind::VinTemplate, {{"job", "a"}}); });
    // Declared after the thread, so it is destroyed before it. If an assertion returns early, the
    // gate opens and the thread is joined; destroying a joinable std::thread would terminate the
    // whole test program.
    const OpenAndJoin finish{a, *gate};

    const auto receiving = [&] {
        // The folder may not exist yet while the first run is starting; the error code turns that
        // into "not receiving".
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(layouts(), ec)) {
            if (fileio::is_temporary_name(e.path().filename().string()))
                return true;
        }
        return false;
    };
    // Waits at most 1000 times 10 ms, about ten seconds, for the temporary file. Starting the
    // second job before it exists would not show whether that job leaves it alone.
    for (int i = 0; i < 1000 && !receiving(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(receiving());

    // Runs on this thread with the gate still closed, so a second job that waited for the first
    // instead of being refused would hang here.
    const Sent second = run(JobKind::AlbumBuild, {{"job", "b"}});
    EXPECT_EQ(second.text(),
              "По этому заказу уже выполняется задача «Шаблон виньетки» — дождитесь её окончания.");
    // The line with the job's number is logged once the job exists; no log at all fits a refusal
    // that comes before the post.
    EXPECT_TRUE(second.logs().empty());
    EXPECT_TRUE(receiving());

    gate->open();
    a.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), "Шаблон сохранён: vinA.sla.\nФайлы лежат в album\\albumlayouts.");
    // Compared with == inside EXPECT_TRUE, so that a mismatch does not print 12 MB of bytes twice.
    EXPECT_TRUE(read_bytes(layouts() / "vinA.sla") == content);
    // Both runs are over by now, so a single post means that the refused one never reached the
    // server.
    EXPECT_EQ(hub.job_posts().size(), 1u);

    // Once the first has ended the order is free.
    hub.streams({{ev(DONE)}});
    EXPECT_EQ(run(JobKind::AlbumBuild, {{"job", "b"}}).text(), ALBUMS_DONE);
}

// A hub that writes another code page, CRs inside the JSON or other white space around it,
// and holds the stream open: the job still ends as its event says (it once waited out every
// subscription and read as "Сервер событий не ответил.").
TEST_F(EventStream, OtherCodePagesAndWhiteSpaceStillEndTheJob) {
    // Each CP1251 byte used here is invalid as UTF-8 on its own and becomes one U+FFFD. The
    // failure text has words of three and seven letters, hence replaced(3), a space and
    // replaced(7).
    const auto replaced = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += "\xEF\xBF\xBD";  // U+FFFD
        return out;
    };
    const std::string file = standin::result_value("<cp/>");
    const std::string saved = ".\nФайлы лежат в album\\albumlayouts.";
    struct Case {
        const char* what;
        std::string stream;
        bool ok;
        std::string text;
        std::string written;  // the file the job wrote, when it is done
    };
    // A lone CR ends a line in the event stream standard, but here it has to stay inside the
    // payload as JSON white space. NBSP, form feed and vertical tab are no JSON white space, so
    // they must be stripped before parsing.
    const Case cases[] = {
        {"a failure text in CP1251",
         "data: {\"status\":\"failed\",\"error\":\"\xCD\xE5\xF2 "
         "\xF8\xE0\xE1\xEB\xEE\xED\xE0\"}\n\n",
         false, "Генерация не удалась: " + replaced(3) + " " + replaced(7), ""},
        {"a result file named in CP1251",
         "data: {\"result\":{\"\xE2\xE8\xED.sla\":\"" + file + "\"},\"status\":\"done\"}\n\n", true,
         "Шаблон сохранён: " + replaced(3) + ".sla" + saved, replaced(3) + ".sla"},
        {"CRs inside the JSON",
         "data: {\"status\":\r\"done\",\r\"result\":{\r\"a.sla\":\"" + file + "\"\r}}\r\n\r\n",
         true, "Шаблон сохранён: a.sla" + saved, "a.sla"},
        {"NBSP, form feed and vertical tab around the JSON",
         "data:\xC2\xA0\f{\"result\":{\"b.sla\":\"" + file +
             "\"},\"status\":\"done\"}\v\xC2\xA0\n\n",
         true, "Шаблон сохранён: b.sla" + saved, "b.sla"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        primary.clear_requests();
        // The stall keeps the stream open after the event, so the job can end well only by reading
        // that event, not because the connection closed.
        hub.streams({{StreamStep::send(c.stream), StreamStep::stall()}});
        // Two seconds bound the wait for a byte: an event that was missed ends the run as a
        // failure soon, instead of after the fixture's usual 20 seconds.
        const Sent sent = run(JobKind::VinTemplate, {{"job", "x"}}, "t", quick(2s));
        EXPECT_EQ(sent.ok(), c.ok);
        EXPECT_EQ(sent.text(), c.text);
        EXPECT_EQ(hub.subscriptions().size(), 1u);
        // The failure case writes no file and has no name to look up.
        if (!c.written.empty()) {
            EXPECT_EQ(read_bytes(layouts() / c.written), "<cp/>");
        }
    }
}

TEST_F(EventStream, TheWaitForDataIsPerReadNotForTheWholeStream) {
    // Keep-alives every 100 ms for well over the 1 s limit: the job goes on.
    StreamScript alive;
    // 25 rounds of 100 ms make about 2.5 s, well past the 1 s limit, while each single gap is a
    // tenth of it. A limit on the whole stream would end this job early.
    for (int i = 0; i < 25; ++i) {
        alive.push_back(StreamStep::send(":\n\n"));
        alive.push_back(StreamStep::pause_for(100ms));
    }
    alive.push_back(ev(DONE));
    hub.streams({alive});
    Sent sent = run(JobKind::AlbumBuild, {{"job", "makealbums"}}, "t", quick(1s));
    EXPECT_TRUE(sent.ok()) << sent.text();

    // A stream that goes silent ends at the limit, without another attempt.
    primary.clear_requests();
    // The progress event comes first, so the limit is reached in a stream that had already
    // delivered data.
    hub.streams({{ev(R"({"progress":3})"), StreamStep::stall()}});
    sent = run(JobKind::AlbumBuild, {{"job", "makealbums"}}, "t", quick(300ms));
    // Silence ends like a cut connection, with the same opening words, and is likewise not tried
    // again.
    EXPECT_TRUE(sent.text().starts_with("SSE обрыв: ")) << sent.text();
    EXPECT_EQ(sent.progress(), std::vector<std::uint64_t>{3});
    EXPECT_EQ(hub.subscriptions().size(), 1u);
}

TEST_F(EventStream, TheHubSeesTheSignedTokenAndARefusalIsFinal) {
    hub.streams({{ev(DONE)}});
    // The template profile words the waiting line differently, which the check on the first log
    // line below picks up.
    Sent sent =
        run(JobKind::AlbumTemplate, {{"job", "make_album_template"}}, "t", TEMPLATE_JOB_PROFILE);
    EXPECT_EQ(sent.text(), "Шаблон сохранён: a.sla.\nФайлы лежат в album\\albumlayouts.");
    ASSERT_EQ(hub.subscriptions().size(), 1u);
    const auto sub = hub.subscriptions()[0];
    EXPECT_EQ(sub.header("accept"), "text/event-stream");
    // The token is built from the full topic, the album base plus "/17", and the shared key, so
    // the expected header is computed the same way.
    EXPECT_EQ(sub.header("authorization"),
              "Bearer " + mercure_subscriber_token("https://jobs.test/album/17", HUB_KEY));
    EXPECT_EQ(sent.logs().front(), "Задача №17 на сервере, ожидание генер…");

    primary.clear_requests();
    JobServer wrong_key = server();
    wrong_key.subscriber_key = "another-key-another-key-another-key-another";
    sent = run_op([&](const OpSender& sender) {
        run_server_job(wrong_key, JobKind::AlbumBuild, {{"job", "makealbums"}}, order, sender, "t",
                       quick());
    });
    // The status stays; what it means, and where the key is set, follows it.
    EXPECT_EQ(sent.text(),
              "Mercure HTTP 401: сервер событий не принял ключ подписи — проверьте "
              "hub_subscriber_key в kevrolin.json (ключ даёт сервис)");
    // A refusal is not retried, unlike an early close, which would have led to three
    // subscriptions.
    EXPECT_EQ(hub.subscriptions().size(), 1u);
}

class JobPost : public JobServerFixture {};

TEST_F(JobPost, TheReplyGivesTheJobIdOrTheRunEnds) {
    struct Case {
        Reply reply;
        std::optional<std::string> id;  // the topic's last part, when the job exists
        std::string error;
    };
    // An id is a non-empty string or an integer that fits 64 signed bits: 9223372036854775807
    // passes, one more does not, and 17.0 fails because it is written as a fraction. The status is
    // judged before the id: 203 is refused although its body holds a usable id, while 200, 201 and
    // 202 are accepted. A body that is no JSON is quoted as {}.
    const Case cases[] = {
        {Reply::json(R"({"id":17})", 201), "17", ""},
        {Reply::json(R"({"id":"a7","state":"queued"})", 200), "a7", ""},
        {Reply::json(R"({"id":-5})", 202), "-5", ""},
        {Reply::json(R"({"id":9223372036854775807})", 201), "9223372036854775807", ""},
        {Reply::json(R"({"id":9223372036854775808})", 201), std::nullopt,
         "Нет id задачи в ответе: {\"id\":9223372036854775808}"},
        {Reply::json(R"({"id":1.5})", 201), std::nullopt, "Нет id задачи в ответе: {\"id\":1.5}"},
        {Reply::json(R"({"id":17.0})", 201), std::nullopt, "Нет id задачи в ответе: {\"id\":17.0}"},
        {Reply::json(R"({"id":""})", 201), std::nullopt, "Нет id задачи в ответе: {\"id\":\"\"}"},
        {Reply::json(R"({"id":null})", 201), std::nullopt, "Нет id задачи в ответе: {\"id\":null}"},
        {Reply::json(R"([17])", 201), std::nullopt, "Нет id задачи в ответе: [17]"},
        {Reply::text("no json", 201), std::nullopt, "Нет id задачи в ответе: {}"},
        {Reply::json(R"({"id":17})", 203), std::nullopt,
         "Задача не создана (HTTP 203): {\"id\":17}"},
        {Reply::html(500), std::nullopt, "Задача не создана (HTTP 500): {}"},
        {Reply::json(R"({"error":"нет прав"})", 403), std::nullopt,
         "Задача не создана (HTTP 403): {\"error\":\"нет прав\"}"},
    };
    // Set once for the whole loop: the single script is served again to each run that gets as far
    // as subscribing.
    hub.streams({{ev(DONE)}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body + " " + std::to_string(c.reply.status));
        primary.clear_requests();
        hub.job_reply(c.reply);
        const Sent sent = run(JobKind::AlbumBuild, {{"job", "makealbums"}});
        if (c.id) {
            EXPECT_TRUE(sent.ok()) << sent.text();
            ASSERT_EQ(hub.subscriptions().size(), 1u);
            EXPECT_EQ(hub.subscriptions()[0].params.at("topic"),
                      "https://jobs.test/album/" + *c.id);
            EXPECT_EQ(sent.logs().front(), "Задача №" + *c.id + " на сервере, ожидание…");
        } else {
            EXPECT_EQ(sent.text(), c.error);
            // Without an id there is no topic to follow, so the run must stop before it turns to
            // the hub.
            EXPECT_TRUE(hub.subscriptions().empty());
            EXPECT_TRUE(sent.logs().empty());
        }
    }
}

// A reply of 65 MB once cost over half a gigabyte as a document; it is read for its id alone,
// and an error quotes a short start of it.
TEST_F(JobPost, AHugeReplyIsReadForItsIdAndQuotedShort) {
    std::string files;
    // Counts bytes, not characters; the Cyrillic letters take two bytes each in UTF-8.
    while (files.size() < 65'000'000)
        files += R"({"name":"Иванов Ваня 0001.jpg","w":3000,"h":2000},)";
    // Removes the comma after the last entry, which would make the array invalid and turn each
    // case into a broken reply.
    files.pop_back();
    const std::string pad = "\"files\":[" + files + "]";
    files = std::string();
    const std::string no_id = "Нет id задачи в ответе: {\"files\":[{\"name\":\"Иванов Ваня";
    struct Case {
        const char* what;
        const char* before;  // the pad's neighbours in the reply
        const char* after;
        std::optional<std::string> id;
        std::string error_start;
    };
    // With the id last, the reader has to get through the whole pad to find it. In the broken case
    // the id 17 comes first, but the object is never closed, so the reply counts as no document
    // and is quoted as {}.
    const Case cases[] = {
        {"the id at the end", "{", ",\"id\":17}", "17", ""},
        {"the id at the start", "{\"id\":\"a7\",", "}", "a7", ""},
        {"no id", "{", "}", std::nullopt, no_id},
        {"broken at the end", "{\"id\":17,", "", std::nullopt, "Нет id задачи в ответе: {}"},
    };
    hub.streams({{ev(DONE)}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reply reply = Reply::json("", 201);
        // 32 spare bytes hold the longest pair of neighbours, so the body is not reallocated while
        // the pad is appended.
        reply.body.reserve(pad.size() + 32);
        reply.body.append(c.before).append(pad).append(c.after);
        hub.job_reply(std::move(reply));
        const Sent sent = run(JobKind::AlbumBuild, {{"job", "makealbums"}});
        if (c.id) {
            EXPECT_TRUE(sent.ok()) << sent.text().substr(0, 200);
            EXPECT_EQ(sent.logs().front(), "Задача №" + *c.id + " на сервере, ожидание…");
        } else {
            EXPECT_TRUE(sent.text().starts_with(c.error_start)) << sent.text().substr(0, 200);
            // The quoted part is limited in characters, and one takes up to four bytes in UTF-8,
            // hence the factor.
            EXPECT_LE(sent.text().size(), c.error_start.size() + 4 * JOB_REPLY_SHOWN_CHARS);
        }
    }
}

TEST_F(JobPost, TheBodyGoesToTheKindsEndpointWithTheSessionToken) {
    hub.streams({{ev(DONE)}});
    const nlohmann::json body = {{"job", "makevins"}, {"b", 1}, {"a", {{"y", 2}, {"x", "й"}}}};
    // The endpoint differs for each kind, but there are only two topics: both vignette builds use
    // the vin topic, and VinTemplate uses the album one in spite of its name.
    const struct {
        JobKind kind;
        const char* path;
        const char* topic;
    } kinds[] = {
        {JobKind::VignetteBuild, "/api/jobsvin", "https://jobs.test/vin/17"},
        {JobKind::TeacherSpreadBuild, "/api/jobsotrvin", "https://jobs.test/vin/17"},
        {JobKind::AlbumBuild, "/api/jobs", "https://jobs.test/album/17"},
        {JobKind::VinTemplate, "/api/jobsmkvintmpl", "https://jobs.test/album/17"},
        {JobKind::AlbumTemplate, "/api/jobsmkalbtmpl", "https://jobs.test/album/17"},
    };
    for (const auto& k : kinds) {
        primary.clear_requests();
        const Sent sent = run(k.kind, body, std::string("session-1"));
        EXPECT_TRUE(sent.ok()) << sent.text();
        ASSERT_EQ(hub.job_posts().size(), 1u);
        const auto post = hub.job_posts()[0];
        EXPECT_EQ(post.path, k.path);
        EXPECT_EQ(post.body, R"({"a":{"x":"й","y":2},"b":1,"job":"makevins"})");
        EXPECT_EQ(post.header("content-type"), "application/json");
        EXPECT_EQ(post.header("authorization"), "Bearer session-1");
        EXPECT_EQ(hub.subscriptions().at(0).params.at("topic"), k.topic);
    }
    primary.clear_requests();
    EXPECT_TRUE(run(JobKind::AlbumBuild, body, std::nullopt).ok());
    ASSERT_EQ(hub.job_posts().size(), 1u);
    // Without a session token the header is left out altogether, not sent as an empty Bearer.
    EXPECT_EQ(hub.job_posts()[0].headers.count("authorization"), 0u);
}

TEST_F(JobPost, FailuresBeforeTheJobExistsEndTheRun) {
    JobServer no_key = server();
    no_key.subscriber_key.clear();
    Sent sent = run_op([&](const OpSender& sender) {
        run_server_job(no_key, JobKind::AlbumBuild, {{"job", "makealbums"}}, order, sender, "t");
    });
    EXPECT_EQ(
        sent.text(),
        "Не задан ключ подписки на события задач: укажите hub_subscriber_key в kevrolin.json.");
    // The missing key is noticed before any request, so no job is started whose events could not
    // be followed.
    EXPECT_TRUE(primary.requests().empty());

    // A primary_base that anyone on the way may read takes no token: the job is not posted.
    api::Config config;
    // Plain http to an address that is not local. The run ends with the text of the address check,
    // before the token is sent.
    config.primary_base = "http://198.51.100.7:8080/api";
    config.hub_subscriber_key = "key";
    sent = run_op([&](const OpSender& sender) {
        run_server_job(JobServer::from_config(config), JobKind::AlbumBuild, {{"job", "makealbums"}},
                       order, sender, "t");
    });
    EXPECT_EQ(sent.text(), api::check_service_addresses(config).error().top());
    // The check above compares two texts from the same source; this one makes sure that the
    // message names the setting and its value.
    EXPECT_NE(sent.text().find("primary_base http://198.51.100.7:8080/api"), std::string::npos);

    // Comes last because the runs after it need a server that no longer answers. The profile
    // decides how that server is named in the error.
    primary.stop();
    sent = run(JobKind::AlbumBuild, {{"job", "makealbums"}});
    EXPECT_EQ(sent.text(), "Сервер задач недоступен: нет связи с сервером");
    sent = run(JobKind::AlbumTemplate, {{"job", "x"}}, "t", TEMPLATE_JOB_PROFILE);
    EXPECT_EQ(sent.text(), "Сервер генерации шаблонов недоступен: нет связи с сервером");
}

}  // namespace
}  // namespace kev::ops::layouts::test
