/*
 * Feeds pieces of an event stream through EventStreamParser into JobEventSink and checks what
 * comes out: the progress numbers sent and the one success or error text. The helper handle is the
 * common path; it stops feeding once feed returns anything but More and then reads the sink's
 * outcome. The first test compares the result of each stream over many ways of cutting it. The
 * second gives the sink a small limit and checks that an oversized event ends the job with an
 * error.
 */
#include "ops/layouts/job_events.h"

#include "layouts_support.h"

namespace kev::ops::layouts::test {
namespace {

namespace fs = std::filesystem;
using Fed = EventStreamParser::Fed;

// Both texts stay empty while the stream has not ended the job, which is what expectations such as
// {{3}, {}, {}} say. The initialisers go in the order progress, success, error.
struct Handled {
    std::vector<std::uint64_t> progress;
    std::optional<std::string> ok;     // the success text, when the job is done
    std::optional<std::string> error;  // the error text
    bool operator==(const Handled&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Handled& h) {
    os << "progress";
    for (auto p : h.progress)
        os << ' ' << p;
    return os << "; ok " << h.ok.value_or("-") << "; error " << h.error.value_or("-");
}

// The stream through the runner's own event handling, in the given pieces.
Handled handle(const fs::path& order, const std::vector<std::string>& pieces,
               const ResultLimits& limits = {}) {
    Handled h;
    const Sent sent = run_op([&](const OpSender& sender) {
        JobEventSink sink(order, sender, "Готово", limits);
        EventStreamParser parser;
        for (const auto& piece : pieces) {
            // Any other result means that the stream is over, so the remaining pieces are not fed.
            if (parser.feed(piece, sink) != Fed::More)
                break;
        }
        // There are two levels: no outcome means the job has not ended, and an outcome is itself
        // either a success text or an error.
        if (const auto& outcome = sink.outcome()) {
            if (*outcome)
                h.ok = outcome->value();
            else
                h.error = outcome->error();
        }
    });
    h.progress = sent.progress();
    return h;
}

// A payload that ends the job, and what the run says of it (a failure: a done job writes its
// files, which costs each of the many runs below far more than the framing they test).
const std::string END_JSON = R"({"status":"failed","error":"e"})";
const std::string END = "Генерация не удалась: e";
const std::string REPLACED = "\xEF\xBF\xBD";  // U+FFFD

class JobEvents : public ::testing::Test {
  protected:
    JobEvents() { fs::create_directories(order); }
    kev::testing::TempDir scratch{"kev-job-events"};
    // Built from scratch.path(), so it has to be declared after scratch; the constructor body then
    // creates the folder.
    fs::path order = scratch.path() / "order";
};

// Every framing corner, fed whole, one byte at a time and cut in two at every byte: the same
// progress and the same end each time.
TEST_F(JobEvents, EveryFramingCornerGivesTheSameWhateverTheReads) {
    // The accepted a.sla and the refused ../x.sla carry the same content, so the refusal is due to
    // the name.
    const std::string a_sla = standin::result_value("<SCRIBUSUTF8NEW/>");
    struct Case {
        const char* what;
        std::string stream;
        Handled handled;
    };
    // Each data line is parsed by itself, where the event stream standard would join the lines of
    // an event: a payload split over two lines yields nothing, and two payloads in one event yield
    // two. Nothing is handled until a blank line closes the event, and after a done or failed line
    // the rest of the event is ignored, so progress 99 is missing. A CR between the members of one
    // object does not split it.
    const Case cases[] = {
        {"an empty data line", "data:\n\ndata: " + END_JSON + "\n\n", {{}, {}, END}},
        {"an empty value after a space", "data: \n\ndata: " + END_JSON + "\n\n", {{}, {}, END}},
        {"a value of spaces only",
         "data:    \n\ndata:\t\n\ndata: " + END_JSON + "\n\n",
         {{}, {}, END}},
        {"a data field without a colon", "data\n\ndata\ndata: {\"progress\":3}\n\n", {{3}, {}, {}}},
        {"empty lines beside a payload in one event",
         "data:\ndata: {\"progress\":4}\ndata\ndata: \n\n",
         {{4}, {}, {}}},
        {"comments only", ":\n\n: keep-alive\n\n:data: {\"status\":\"failed\"}\n\n", {{}, {}, {}}},
        {"other fields and a field without a colon",
         "event: job\nid: 5\nretry: 10\nprogress\n{\"status\":\"failed\"}\n\n",
         {{}, {}, {}}},
        {"each data line of an event is its own payload",
         "data: {\"progress\":10}\ndata: {\"progress\":20}\n\n",
         {{10, 20}, {}, {}}},
        {"a payload split over two lines parses as neither",
         "data: {\"progress\":\ndata: 30}\n\n",
         {{}, {}, {}}},
        {"CR and CR LF line ends",
         "data: {\"progress\":1}\r\rdata: {\"progress\":2}\r\n\r\n",
         {{1, 2}, {}, {}}},
        {"no JSON, no object, then progress",
         "data: not json\ndata: [1]\ndata: 7\ndata: {\"progress\":8}\n\n",
         {{8}, {}, {}}},
        {"a failed line ends the event before a done line",
         "data: {\"status\":\"failed\",\"error\":\"нет шаблона\"}\ndata: {\"status\":\"done\"}\n\n",
         {{}, {}, "Генерация не удалась: нет шаблона"}},
        {"a done line with a result file among other lines",
         "data: {\"progress\":50}\ndata: {\"result\":{\"a.sla\":\"" + a_sla +
             "\"},\"status\":\"done\"}\ndata: {\"progress\":99}\n\n",
         {{50}, "Готово: a.sla.\nФайлы лежат в album\\albumlayouts.", {}}},
        {"an event without its blank line is not handled",
         "data: " + END_JSON + "\n",
         {{}, {}, {}}},
        {"a done line without a result is no success",
         "data: {\"status\":\"done\"}\n\n",
         {{},
          {},
          "Сервер сообщил, что задача выполнена, но не прислал ни одного файла — в "
          "album\\albumlayouts ничего не записано."}},
        {"a done line whose every file is refused is no success",
         "data: {\"result\":{\"../x.sla\":\"" + a_sla + "\",\"n.sla\":5},\"status\":\"done\"}\n\n",
         {{},
          {},
          "Не записан ни один файл результата: 2 файла пропущены — причины в строках выше."}},
        {"a CR inside the JSON of a line that ends with LF",
         "data: {\"status\":\r\"failed\",\r\n\"error\":\"x\"}\n\n"
         "data: {\r\"status\":\"failed\",\r\"error\":\"нет шаблона\"}\r\n\n",
         {{}, {}, "Генерация не удалась: нет шаблона"}},
        {"JSON between NBSP, form feed and vertical tab",
         "data:\xC2\xA0\f{\"progress\":9}\v\xC2\xA0\ndata: \v" + END_JSON + "\f\n\n",
         {{9}, {}, END}},
        {"a failure text in another code page",
         "data: {\"status\":\"failed\",\"error\":\"\xCE\xF8\xE8\xE1\xEA\xE0 1\"}\n\n",
         {{},
          {},
          "Генерация не удалась: " + REPLACED + REPLACED + REPLACED + REPLACED + REPLACED +
              REPLACED + " 1"}},
        {"a byte-order mark at the start",
         "\xEF\xBB\xBF"
         "data: {\"progress\":6}\n\n",
         {{6}, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(handle(order, {c.stream}), c.handled);
        // One byte per piece also cuts through Cyrillic letters, the byte-order mark and CR LF
        // pairs.
        std::vector<std::string> bytes;
        for (char ch : c.stream)
            bytes.emplace_back(1, ch);
        EXPECT_EQ(handle(order, bytes), c.handled);
        // Cuts run from 1 to size - 1, so neither piece is empty: a stream of 50 bytes is handled
        // 49 times here. ASSERT stops at the first failing cut instead of reporting every one.
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut)
            ASSERT_EQ(handle(order, {c.stream.substr(0, cut), c.stream.substr(cut)}), c.handled)
                << "cut at " << cut;
    }
}

TEST_F(JobEvents, EmptyAndHugeLinesStayWithinTheEventLimit) {
    // A million empty data lines in one event hold nothing.
    std::string empties;
    // That makes 6 MB of input in a single event, handled under the sink's default limit.
    for (int i = 0; i < 1000000; ++i)
        empties += "data:\n";
    EXPECT_EQ(handle(order, {empties + "data: {\"progress\":1}\n\n"}), (Handled{{1}, {}, {}}));

    // Many short lines are counted with their bookkeeping: past the limit the event ends.
    const Sent sent = run_op([&](const OpSender& sender) {
        JobEventSink sink(order, sender, "Готово", {}, 64 * 1024);
        EventStreamParser parser;
        Fed fed = Fed::More;
        // 1000 lines of 9 bytes are only 9000, far below the limit of 65536, so the limit is
        // reached only if each line is counted with an overhead, about 66 bytes a line in all. No
        // blank line is sent, so all lines belong to one event.
        for (int i = 0; i < 1000 && fed == Fed::More; ++i)
            fed = parser.feed("data: {}\n", sink);
        EXPECT_EQ(fed, Fed::TooLarge);
        ASSERT_TRUE(sink.outcome());
        EXPECT_EQ(sink.outcome()->error(), event_too_large_text());
    });
    EXPECT_TRUE(sent.progress().empty());

    // One huge line past the limit ends the event too; nothing of it is kept.
    const Sent huge = run_op([&](const OpSender& sender) {
        JobEventSink sink(order, sender, "Готово", {}, 64 * 1024);
        EventStreamParser parser;
        // The 100000 characters alone exceed 65536, so the event is refused although it is
        // complete and closed by its blank line.
        EXPECT_EQ(parser.feed("data: {\"error\":\"" + std::string(100000, 'x') + "\"}\n\n", sink),
                  Fed::TooLarge);
        ASSERT_TRUE(sink.outcome());
        EXPECT_EQ(sink.outcome()->error(), event_too_large_text());
    });
    EXPECT_TRUE(huge.progress().empty());
}

}  // namespace
}  // namespace kev::ops::layouts::test
